// Files of other tools through Wavefile, and Wavefile's files through other
// tools: libsndfile (linked) and sox (run when it is installed).
//
// Loop ends: Wavefile keeps the file's value, the last frame played.
// libsndfile's instrument API counts the end one further (an exclusive end):
// it writes end - 1 and reports the file's value + 1.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../sampler/Wavefile.h"
#include "TestPaths.h"
#include "WaveFiles.h"
#include "WavefileBytes.h"

namespace {

// The static is set on the first call, so FreshFolder runs once per process and later calls return
// the same path. The tests here share that folder, so each needs file names that no other test
// uses.
std::string Folder() {
  static const std::string folder = testpaths::FreshFolder("wavefile_interop");
  return folder;
}

std::string PathOf(const std::string& name) { return Folder() + "/" + name; }

// The shell's "command -v" exits with 0 when it finds the program. If it finds none, system()
// gives something other than 0 and the sox tests skip.
bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

std::string TextOf(const std::string& path) {
  const wavebytes::Bytes bytes = wavebytes::Load(path);
  return std::string(bytes.begin(), bytes.end());
}

// Samples of a recognisable shape, different in each channel.
std::vector<short> TestSamples(int frames, int channels) {
  std::vector<short> samples;
  for (int k = 0; k < frames; ++k) {
    for (int c = 0; c < channels; ++c) {
      // Frame 0 is -32768 in channel 0 and -20423 in channel 1, so swapped channels show up. The
      // remainder keeps the value in 16-bit range as k grows: frame 165 gives 32737, and frame 166
      // wraps to -32402.
      samples.push_back(static_cast<short>((k * 397 + c * 12345) % 65536 - 32768));
    }
  }
  return samples;
}

// Writes `samples` with libsndfile, with one loop when loopMode is not 0.
void WriteWithSndfile(const std::string& path, int format, int channels, const std::vector<short>& samples,
                      int loopMode = 0, uint32_t loopStart = 0, uint32_t loopEnd = 0) {
  SF_INFO info = {};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // An ASSERT leaves only this helper, not the calling test, which runs on with whatever file
  // there is. sf_strerror(nullptr) gives the reason for the last failed open, when there is no
  // handle to ask.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The instrument is set before any frames are written, so the loop is known by the time the
  // samples go out.
  if (loopMode != 0) {
    SF_INSTRUMENT instrument = {};
    instrument.basenote = 60;
    instrument.velocity_hi = 127;
    // The low limits stay 0 from the zero initialisation, so the instrument covers keys and
    // velocities 0 to 127.
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = loopMode;
    instrument.loops[0].start = loopStart;
    instrument.loops[0].end = loopEnd;
    ASSERT_EQ(sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
  }
  // sf_writef_short counts frames, not single samples: 6002 interleaved stereo samples are 3001
  // frames.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  ASSERT_EQ(sf_writef_short(file, samples.data(), frames), frames);
  // Closing completes the file on disk, so its result is checked too before another reader opens
  // it.
  ASSERT_EQ(sf_close(file), 0);
}

struct Decoded {
  SF_INFO info = {};
  std::vector<short> samples;
};

Decoded ReadWithSndfile(const std::string& path) {
  Decoded d;
  // libsndfile expects a zero format in the info when it opens a file for reading; the initialiser
  // in Decoded provides it.
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &d.info);
  // A function that returns a value cannot use ASSERT, hence the EXPECT followed by a plain
  // return. After a failed open the caller gets an empty sample list.
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return d;
  // The read below stores frames x channels shorts, so the buffer must be that long: 4410 stereo
  // frames need 8820.
  d.samples.resize(static_cast<std::size_t>(d.info.frames * d.info.channels));
  EXPECT_EQ(sf_readf_short(file, d.samples.data(), d.info.frames), d.info.frames);
  sf_close(file);
  return d;
}

// Reads `path` with Wavefile and checks every frame against `samples`
// (interleaved, `channels` per frame) as s / 32768; a mono file in both buffers.
void ExpectFrames(LoadedWave& wave, const std::string& path, const std::vector<short>& samples,
                  int channels) {
  ASSERT_EQ(wave.Open(path.c_str()), WaveResult::Ok);
  const int frames = static_cast<int>(samples.size()) / channels;
  // Ten frames more than the file holds. Read is offered that room and must still return exactly
  // `frames`, which shows that it stops where the data ends.
  std::vector<float> left(frames + 10);
  std::vector<float> right(frames + 10);
  ASSERT_EQ(wave.Read(left.data(), right.data(), frames + 10), frames);
  for (int k = 0; k < frames; ++k) {
    const short l = samples[channels * k];
    // The last channel of the frame. For frame 5, stereo takes samples 10 and 11; mono takes
    // sample 5 for both sides.
    const short r = samples[channels * k + channels - 1];
    // A 16-bit value divided by 32768 fits a float exactly, so comparing for equality is right;
    // -32768 reads as -1.
    ASSERT_EQ(left[k], static_cast<float>(l / 32768.0)) << k;
    ASSERT_EQ(right[k], static_cast<float>(r / 32768.0)) << k;
  }
}

TEST(WavefileInterop, SndfileFilesWithLoopsRead) {
  struct Case {
    const char* name;
    int channels;
    int mode;
  };
  for (const Case& c : {Case{"sndfile_mono_forward.wav", 1, SF_LOOP_FORWARD},
                        Case{"sndfile_stereo_alternating.wav", 2, SF_LOOP_ALTERNATING},
                        Case{"sndfile_stereo_backward.wav", 2, SF_LOOP_BACKWARD}}) {
    // Puts the file name into each failure message, including those raised inside the helpers.
    SCOPED_TRACE(c.name);
    const std::string path = PathOf(c.name);
    const std::vector<short> samples = TestSamples(3001, c.channels);
    // libsndfile's exclusive end 2001 is frame 2000 on disk.
    WriteWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, samples, c.mode, 500, 2001);
    LoadedWave wave;
    ExpectFrames(wave, path, samples, c.channels);
    EXPECT_EQ(wave.format.channels, c.channels);
    EXPECT_EQ(wave.format.samplesPerSec, 44100u);
    EXPECT_EQ(wave.sampler.loop.start, 500u);
    EXPECT_EQ(wave.sampler.loop.end, 2000u);
    // The file's loop types are 0 forward, 1 alternating and 2 backward. libsndfile's mode
    // constants have other values, so they are mapped one by one.
    const uint32_t type = c.mode == SF_LOOP_FORWARD ? 0 : c.mode == SF_LOOP_ALTERNATING ? 1 : 2;
    EXPECT_EQ(wave.sampler.loop.type, type);
    EXPECT_EQ(wave.sampler.startPoint, 0);  // not this module's sampler data
  }
}

TEST(WavefileInterop, SndfileFileWithoutLoopReads) {
  const std::string path = PathOf("sndfile_plain.wav");
  const std::vector<short> samples = TestSamples(777, 2);
  // With loopMode left at 0 no instrument is set, and the loop fields must then read as 0.
  WriteWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, samples);
  LoadedWave wave;
  ExpectFrames(wave, path, samples, 2);
  EXPECT_EQ(wave.sampler.loop.start, 0u);
  EXPECT_EQ(wave.sampler.loop.end, 0u);
  EXPECT_EQ(wave.sampler.startPoint, 0);
}

TEST(WavefileInterop, SndfileFilesOfOtherFormatsAreRefused) {
  struct Case {
    const char* name;
    int format;
    int channels;
  };
  // These cases depart from what Wavefile accepts, 16-bit PCM with one or two channels, in sample
  // width, sample type, format tag or channel count. The extensible file holds ordinary 16-bit
  // stereo samples; only the way its format is declared differs.
  for (const Case& c : {Case{"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
                        Case{"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
                        Case{"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2},
                        Case{"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
                        Case{"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2},
                        Case{"three_channels.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3}}) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf(c.name);
    // libsndfile converts the shorts to the file's own sample format. Their values do not matter
    // here, as only the result of Open is checked.
    WriteWithSndfile(path, c.format, c.channels, TestSamples(100, c.channels));
    LoadedWave wave;
    EXPECT_EQ(wave.Open(path.c_str()), WaveResult::BadFormat);
  }
}

TEST(WavefileInterop, SoxFilesRead) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const std::string path = PathOf("sox_" + std::to_string(channels) + ".wav");
    // "-n" gives sox no input file, so the sine is the only source. The single quotes keep a path
    // with spaces together as one shell word.
    const std::string command = "sox -n -r 44100 -c " + std::to_string(channels) + " -b 16 '" + path +
                                "' synth 0.1 sine 440 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // libsndfile decodes the same file independently.
    const Decoded reference = ReadWithSndfile(path);
    // 0.1 s at 44100 frames per second is 4410 frames.
    ASSERT_EQ(reference.info.frames, 4410);
    ASSERT_EQ(reference.info.channels, channels);
    LoadedWave wave;
    ExpectFrames(wave, path, reference.samples, channels);
    EXPECT_EQ(wave.sampler.loop.start, 0u);
    EXPECT_EQ(wave.sampler.loop.end, 0u);
    EXPECT_EQ(wave.sampler.startPoint, 0);
  }
}

// Saves `frames` frames of a ramp with the given loop record, encoded by
// Wavefile and written by a FileWriter as the save worker does.
void SaveWithWavefile(const std::string& path, int frames, uint32_t type, uint32_t start, uint32_t end,
                      std::vector<float>* left, std::vector<float>* right) {
  // The caller gets these ramps back, to compare them with what another tool reads from the file.
  left->clear();
  right->clear();
  for (int k = 0; k < frames; ++k) {
    // Left climbs from -1 to 0.99 over 200 frames and starts again; right falls from 0.5 to -0.48
    // over 50.
    left->push_back(static_cast<float>(k % 200) / 100.0f - 1.0f);
    right->push_back(0.5f - static_cast<float>(k % 50) / 50.0f);
  }
  Wavefile wave(44100);
  wave.sampler.loop.type = type;
  wave.sampler.loop.start = start;
  wave.sampler.loop.end = end;
  wave.sampler.startPoint = 7;
  ASSERT_TRUE(SaveThroughWriter(path, Encoded(wave, left->data(), right->data(), frames)));
}

TEST(WavefileInterop, SavedFilesReadInSndfile) {
  struct Case {
    uint32_t type;
    int mode;  // libsndfile's reading of the type
  };
  // Type 99 is none that libsndfile knows. It reports the mode as SF_LOOP_NONE, but must still
  // count the loop and give its two points.
  for (const Case& c : {Case{0, SF_LOOP_FORWARD}, Case{1, SF_LOOP_ALTERNATING}, Case{2, SF_LOOP_BACKWARD},
                        Case{99, SF_LOOP_NONE}}) {
    SCOPED_TRACE(c.type);
    const std::string path = PathOf("saved_type" + std::to_string(c.type) + ".wav");
    std::vector<float> left;
    std::vector<float> right;
    SaveWithWavefile(path, 1234, c.type, 100, 1000, &left, &right);
    const Decoded d = ReadWithSndfile(path);
    EXPECT_EQ(d.info.samplerate, 44100);
    EXPECT_EQ(d.info.channels, 2);
    EXPECT_EQ(d.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Must hold before the loop below, which indexes the samples up to frame 1233.
    ASSERT_EQ(d.info.frames, 1234);
    // Single-precision product first, then rounding with ties to even, as the encoder does. Left
    // at frame 150 is 0.5, giving 16383.5 and so 16384.
    for (int k = 0; k < 1234; ++k) {
      // Worked by hand: the ramps are multiples of 1/100 and 1/50 of full scale.
      ASSERT_EQ(d.samples[2 * k],
                static_cast<short>(std::nearbyint(static_cast<double>(left[k] * 32767.0f))));
      ASSERT_EQ(d.samples[2 * k + 1],
                static_cast<short>(std::nearbyint(static_cast<double>(right[k] * 32767.0f))));
    }

    // Decoded carries no instrument, so the file is opened a second time to ask for it.
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    SF_INSTRUMENT instrument = {};
    ASSERT_EQ(sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    sf_close(file);
    ASSERT_EQ(instrument.loop_count, 1);
    EXPECT_EQ(instrument.loops[0].mode, c.mode);
    EXPECT_EQ(instrument.loops[0].start, 100u);
    // Saved as 1000, the last frame played, and reported one higher.
    EXPECT_EQ(instrument.loops[0].end, 1001u);
  }
}

TEST(WavefileInterop, SavedFilesPassSox) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  // A bare header, a single frame, and a tenth of a second.
  for (int frames : {0, 1, 4410}) {
    SCOPED_TRACE(frames);
    const std::string path = PathOf("saved_for_sox_" + std::to_string(frames) + ".wav");
    std::vector<float> left;
    std::vector<float> right;
    // Without the check for 0, frames - 1 would be -1 and turn into 4294967295 as a loop end.
    SaveWithWavefile(path, frames, 0, 0, frames > 0 ? static_cast<uint32_t>(frames - 1) : 0, &left, &right);
    const std::string out = path + ".info";
    const std::string err = path + ".err";
    ASSERT_EQ(std::system(("sox --i '" + path + "' >'" + out + "' 2>'" + err + "'").c_str()), 0);
    // sox can warn and still exit with 0, so its error output is kept apart and must be empty.
    EXPECT_EQ(TextOf(err), "");
    const std::string info = TextOf(out);
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
    EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
    if (frames > 0) {  // sox prints no duration for an empty file
      EXPECT_NE(info.find(" = " + std::to_string(frames) + " samples"), std::string::npos) << info;
    }

    // sox decodes the samples to the bytes that follow the header.
    const std::string raw = path + ".raw";
    ASSERT_EQ(
        std::system(("sox '" + path + "' -t raw -e signed -b 16 '" + raw + "' 2>'" + err + "'").c_str()), 0);
    EXPECT_EQ(TextOf(err), "");
    const wavebytes::Bytes file = wavebytes::Load(path);
    // The header takes 116 bytes, so the samples start there; with 0 frames both sides are empty.
    // Going from 16 bits to 16 bits, sox has nothing to round, so the bytes must match exactly.
    EXPECT_EQ(wavebytes::Load(raw), wavebytes::Bytes(file.begin() + 116, file.end()));
  }
}

}  // namespace
