// The PNG writer, the waveform and the spectrogram read back with libpng,
// the sound files' default formats and the pictures' names.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AudioFiles.h"
#include "AudioWriter.h"
#include "Chart.h"
#include "Pictures.h"
#include "PngWriter.h"
#include "ScenarioParser.h"
#include "ScenarioRunner.h"
#include "Spectrogram.h"
#include "TestPaths.h"
#include "UsageError.h"
#include "Waveform.h"

namespace {

using modhost::Chart;
using modhost::PngWriter;
using modhost::Waveform;

// The pictures' colours.
const uint8_t kText[3] = {40, 40, 40};
// Grey of the 0 V line and of the ticks. The tests compare colours exactly, so a blended shade
// between two of these colours counts as neither.
const uint8_t kAxis[3] = {150, 150, 150};
// A waveform column is drawn in kPeak and kRms together, so its extent is found by looking for
// both.
const uint8_t kPeak[3] = {120, 160, 212};
const uint8_t kRms[3] = {30, 62, 110};

// A PNG file as libpng reads it back: RGB, three bytes per pixel.
struct Picture {
  // Both stay 0 when the file cannot be opened, so a test that asserts the size stops before it
  // reads a pixel.
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;

  // Rows lie one after another without padding: in a picture 701 wide, pixel (2, 1) starts at byte
  // (701 + 2) * 3 = 2109. The position is not checked, so callers assert the size first.
  const uint8_t* At(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  bool Is(int32_t x, int32_t y, const uint8_t colour[3]) const {
    return std::memcmp(At(x, y), colour, 3) == 0;
  }
  // Pixels of `colour` in the rectangle from (x0, y0) up to (x1, y1), exclusive.
  int32_t Count(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t colour[3]) const {
    int32_t n = 0;
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) n += Is(x, y, colour) ? 1 : 0;
    }
    return n;
  }
};

// Uses libpng's simplified read in two steps, header then pixels. A failure is recorded in the
// running test and the picture is still returned: empty if the header failed, at full size if only
// the pixels did.
Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
    return p;
  }
  // Must be set before PNG_IMAGE_SIZE, which depends on it. Asking for RGB makes libpng turn
  // palette indices into colours, so the tests see what a viewer would show.
  image.format = PNG_FORMAT_RGB;
  p.width = static_cast<int32_t>(image.width);
  p.height = static_cast<int32_t>(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
  }
  png_image_free(&image);
  return p;
}

// Sends known palette indices through the writer and compares the colours that libpng reads back.
// A width of 701 leaves 5 bits in the last byte of a row at 1 bit a pixel, 2 bits at 2 and 4 bits
// at 4, so wrong packing or padding at a row's end shows up.
TEST(PngWriter, ThePixelsReadBackAsTheirPaletteColours) {
  // Palettes of 2, 4, 16 and 256 colours (1, 2, 4 and 8 bits a pixel), odd
  // widths so that rows end inside a byte.
  for (const size_t colours : {2u, 4u, 16u, 256u}) {
    const int32_t w = 701;
    const int32_t h = 37;
    std::vector<PngWriter::Colour> palette;
    for (size_t c = 0; c < colours; ++c) {
      // The first component is the index itself, different for all 256 entries, so a wrong index
      // cannot pass as the right colour. The third wraps modulo 256.
      palette.push_back(
          {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c * 7)});
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    // 7 has no factor in common with the palette sizes, so every row uses every colour; with 4
    // colours the first row starts 0, 3, 2, 1.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / w) % colours);
    const std::string path = testpaths::Scratch() + "/palette-" + std::to_string(colours) + ".png";
    ASSERT_TRUE(PngWriter::Write(path, w, h, palette, pixels));
    const Picture p = ReadPng(path);
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const PngWriter::Colour& want = palette[pixels[static_cast<size_t>(y) * w + x]];
        // ASSERT stops at the first wrong pixel; EXPECT could report up to 25937 of them for each
        // palette.
        ASSERT_EQ(std::memcmp(p.At(x, y), want.data(), 3), 0) << colours << " colours at " << x << "," << y;
      }
    }
  }
  // A file that cannot be created is reported by the return value.
  EXPECT_FALSE(PngWriter::Write(testpaths::Scratch() + "/no/such/folder/x.png", 1, 1, {{0, 0, 0}}, {0}));
}

// The waveform's lanes as the picture lays them out: a title band, lanes of
// Waveform::kLaneHeight rows with gaps, the plot kLeft pixels from the left.
int32_t WaveLaneTop(int32_t lane) {
  // Gaps lie only between lanes: lane 0 starts right below the title band, and n lanes have n - 1
  // gaps.
  return Chart::kTitleHeight + lane * (Waveform::kLaneHeight + Chart::kLaneGap);
}

// The row of sample value v in a lane: full scale (10 V) 49 rows from the
// centre row 50, beyond it clipped.
int32_t WaveRow(int32_t lane, double v) {
  // Subtracted because rows count downwards. lround takes halves away from zero: -0.5 gives -24.5,
  // rounded to -25, so row 75 of the lane; -1.5 is clipped to -1 and gives row 99.
  return WaveLaneTop(lane) + 50 - static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 49));
}

// Works out each column's highest and lowest sample from the audio itself and demands exactly
// those rows in the picture, with no tolerance. WaveRow must therefore round just as the drawing
// does.
TEST(Waveform, EveryColumnSpansItsTrueLowestAndHighestSample) {
  // 800 columns of 10 frames at 1000 Hz: 8 s.
  constexpr int64_t kFrames = Waveform::kWidth * 10;
  struct Case {
    const char* name;
    std::function<float(int64_t)> sample;
  };
  // Each shape defeats a different shortcut. The constant fails a drawing that fills from 0 V, and
  // the alternating samples fail one that averages. Frame 6005 lies in the middle of column 600
  // (frames 6000 to 6009), so taking only a column's first sample would miss it; at -1.5 it also
  // tests the clipping.
  const std::vector<Case> cases = {
      {"a constant -5 V", [](int64_t) { return -0.5f; }},
      {"a saw rising from -2 V to +6 V",
       [](int64_t f) { return -0.2f + 0.8f * static_cast<float>(f % 1000) / 1000.0f; }},
      {"+8 V and -2 V in turn in columns 200 to 209, else silence",
       [](int64_t f) { return f >= 2000 && f < 2100 ? (f % 2 == 0 ? 0.8f : -0.2f) : 0.0f; }},
      {"one frame at -15 V in column 600, else silence", [](int64_t f) { return f == 6005 ? -1.5f : 0.0f; }},
  };
  for (const Case& c : cases) {
    std::vector<float> audio(kFrames);
    for (int64_t f = 0; f < kFrames; ++f) audio[static_cast<size_t>(f)] = c.sample(f);
    // The total length is given up front: 8000 frames over 800 columns make the 10 frames a column
    // that the checks below count on.
    Waveform waveform(1, kFrames);
    waveform.Add(audio.data(), 4000);  // in two pieces, as blocks come
    // Continues where the first piece ended. Frame 4000 is the first of column 400, so a second
    // piece that started again at column 0 would show in the shapes that change over time.
    waveform.Add(audio.data() + 4000, kFrames - 4000);
    const std::string path = testpaths::Scratch() + "/true-peaks.waveform.png";
    modhost::ChartLabels labels;
    labels.rate = 1000.0;
    ASSERT_TRUE(waveform.WritePng(path, labels));
    const Picture p = ReadPng(path);
    ASSERT_EQ(p.width, Chart::kLeft + Waveform::kWidth + Chart::kRight) << c.name;
    ASSERT_EQ(p.height, Chart::kTitleHeight + Waveform::kLaneHeight + Chart::kRulerHeight) << c.name;
    for (int32_t x = 0; x < Waveform::kWidth; ++x) {
      // Column x holds frames 10x to 10x + 9.
      const auto begin = audio.begin() + x * 10;
      const double high = *std::max_element(begin, begin + 10);
      const double low = *std::min_element(begin, begin + 10);
      // -1 means that no coloured row was found; an undrawn column keeps it and fails the
      // comparison with WaveRow.
      int32_t first = -1;
      int32_t last = -1;
      int32_t rms = 0;
      for (int32_t y = WaveLaneTop(0); y < WaveLaneTop(0) + Waveform::kLaneHeight; ++y) {
        const bool peak = p.Is(Chart::kLeft + x, y, kPeak);
        rms += p.Is(Chart::kLeft + x, y, kRms) ? 1 : 0;
        // Background and axis pixels are passed over. In silence high and low are both 0, so first
        // and last must both be the centre row, drawn over the axis line there.
        if (!peak && !p.Is(Chart::kLeft + x, y, kRms)) continue;
        if (first < 0) first = y;
        last = y;
      }
      ASSERT_EQ(first, WaveRow(0, high)) << c.name << ", column " << x;
      ASSERT_EQ(last, WaveRow(0, low)) << c.name << ", column " << x;
      ASSERT_GT(rms, 0) << c.name << ", column " << x;
    }
  }
}

// Guards against an envelope mirrored around 0 V or filled from it, and uses two channels so that
// the second lane's position is checked too. Here a column covers 44100 / 800 = 55.125 frames, not
// a whole number.
TEST(Waveform, AConstantNegativeLevelIsDrawnBelowTheCentreLine) {
  constexpr int64_t kFrames = 44100;
  const std::vector<float> audio(kFrames * 2, -0.5f);  // -5 V in both channels
  // The audio is interleaved, 88200 samples for 2 channels, while lengths are given in frames.
  Waveform waveform(2, kFrames);
  waveform.Add(audio.data(), kFrames);
  const std::string path = testpaths::Scratch() + "/minus-five.waveform.png";
  modhost::ChartLabels labels;
  labels.rate = 44100.0;
  ASSERT_TRUE(waveform.WritePng(path, labels));
  const Picture p = ReadPng(path);
  for (int32_t lane = 0; lane < 2; ++lane) {
    const int32_t centre = WaveLaneTop(lane) + 50;
    const int32_t right = Chart::kLeft + Waveform::kWidth;
    // The end row is exclusive, so centre + 1 takes in the centre row itself: nothing of the wave
    // may touch it or lie above it.
    EXPECT_EQ(p.Count(Chart::kLeft, WaveLaneTop(lane), right, centre + 1, kPeak), 0) << lane;
    EXPECT_EQ(p.Count(Chart::kLeft, WaveLaneTop(lane), right, centre + 1, kRms), 0) << lane;
    // -5 V: 24.5 rows below the centre, a quarter of the lane.
    EXPECT_EQ(p.Count(Chart::kLeft, centre + 25, right, centre + 26, kRms), Waveform::kWidth) << lane;
    // With the wave wholly below, the 0 V line must show unbroken across all columns.
    EXPECT_EQ(p.Count(Chart::kLeft, centre, right, centre + 1, kAxis), Waveform::kWidth) << lane;
  }
}

TEST(Waveform, TheTitleTheVoltScaleAndTheTimeRulerAreDrawn) {
  constexpr int64_t kFrames = Waveform::kWidth * 10;  // 8 s at 1000 Hz: 1 s per 100 columns
  // Silence keeps the wave to the centre rows, away from the labels being counted.
  const std::vector<float> silence(kFrames * 2, 0.0f);
  Waveform waveform(2, kFrames);
  waveform.Add(silence.data(), kFrames);
  const std::string path = testpaths::Scratch() + "/labelled.waveform.png";
  modhost::ChartLabels labels;
  labels.title = "take.wav: Output, Output#2";
  labels.channels = {"Output", "Output#2"};
  labels.rate = 1000.0;
  ASSERT_TRUE(waveform.WritePng(path, labels));
  const Picture p = ReadPng(path);
  // The title's letters in the band above the first lane, from the plot's left.
  EXPECT_GT(p.Count(Chart::kLeft, 0, p.width, Chart::kTitleHeight, kText), 100);
  // The first row below the last lane, where the time ruler begins.
  const int32_t bottom = WaveLaneTop(1) + Waveform::kLaneHeight;
  for (int32_t lane = 0; lane < 2; ++lane) {
    const int32_t top = WaveLaneTop(lane);
    // The lane's name in its top-left corner, its volt labels left of it
    // with a tick at 0 V and at +-5 V and +-10 V.
    EXPECT_GT(p.Count(Chart::kLeft, top, Chart::kLeft + 60, top + 14, kText), 20) << lane;
    EXPECT_GT(p.Count(0, top, Chart::kLeft - 4, top + Waveform::kLaneHeight, kText), 50) << lane;
    for (const double volts : {-10.0, -5.0, 0.0, 5.0, 10.0}) {
      // Volts become sample values first: +10 V is row 1 of the lane, +5 V row 25, 0 V row 50, -5
      // V row 75 and -10 V row 99.
      EXPECT_TRUE(p.Is(Chart::kLeft - 1, WaveRow(lane, volts / 10.0), kAxis)) << lane << " " << volts;
    }
  }
  // A tick below the last lane every second (100 columns) and none between.
  EXPECT_GT(p.Count(0, bottom + 4, p.width, p.height, kText), 8 * 10);
  // Seconds 0 to 7 fall on columns 0 to 700; the end at 8 s would be column 800, just past the
  // plot. The half seconds between must stay blank.
  for (int32_t second = 0; second < 8; ++second) {
    EXPECT_TRUE(p.Is(Chart::kLeft + second * 100, bottom + 2, kAxis)) << second;
    EXPECT_FALSE(p.Is(Chart::kLeft + second * 100 + 50, bottom + 2, kAxis)) << second;
  }
}

// Writes `channels` sines at 8000 Hz, channel c at (c + 1) * 250 Hz, half of full scale.
std::string WriteSines(const std::string& path, int32_t channels, double seconds) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // Not ASSERT_NE, which compiles only in functions that return void.
  EXPECT_NE(file, nullptr) << path;
  const int64_t frames = static_cast<int64_t>(seconds * info.samplerate);
  std::vector<float> audio(static_cast<size_t>(frames * channels));
  for (int64_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      audio[static_cast<size_t>(f * channels + c)] =
          static_cast<float>(0.5 * std::sin(2.0 * M_PI * (c + 1) * 250.0 * static_cast<double>(f) / 8000.0));
    }
  }
  sf_writef_float(file, audio.data(), frames);
  // Closing completes the file's header, so the path is handed out only after it.
  sf_close(file);
  return path;
}

// Gives each channel its own frequency, so swapped lanes, a flipped axis or a wrong scale all move
// the bright row away from where it is expected.
TEST(Spectrogram, EachLaneIsBrightestAtItsSinesFrequencyAndNamed) {
  // Five channels, 250 to 1250 Hz, on a linear axis up to 4 kHz and on a
  // log axis from 20 Hz: the height of f is f / 4000, or log(f / 20) / log(200).
  const std::string audio = WriteSines(testpaths::Scratch() + "/sines.wav", 5, 2.0);
  for (const bool log : {false, true}) {
    modhost::SpectrogramOptions options;
    options.logFrequency = log;
    modhost::ChartLabels labels;
    labels.title = "sines.wav";
    labels.channels = {"one", "two", "three", "four", "five"};
    const std::string path = testpaths::Scratch() + "/sines.spectrogram.png";
    std::string problem;
    ASSERT_TRUE(modhost::Spectrogram::Draw(audio, path, labels, options, problem)) << problem;
    const Picture p = ReadPng(path);
    constexpr int32_t kLane = modhost::Spectrogram::kLaneHeight;
    ASSERT_EQ(p.height, Chart::kTitleHeight + 5 * kLane + 4 * Chart::kLaneGap + Chart::kRulerHeight);
    for (int32_t c = 0; c < 5; ++c) {
      const int32_t top = Chart::kTitleHeight + c * (kLane + Chart::kLaneGap);
      const double hz = (c + 1) * 250.0;
      // 250 Hz is at 250 / 4000 = 0.0625 of the lane on the linear axis, but at log(12.5) /
      // log(200), about 0.48, on the log axis. The 200 is 4000 / 20, the ratio of the axis ends.
      const double height = log ? std::log(hz / 20.0) / std::log(200.0) : hz / 4000.0;
      // Height 0 is the lane's bottom row, top + kLane - 1, and rows count downwards.
      const int32_t expected = top + kLane - 1 - static_cast<int32_t>(height * kLane);
      int32_t brightest = -1;
      int32_t most = -1;
      for (int32_t y = top; y < top + kLane; ++y) {
        // One column is enough because the sines are steady.
        const uint8_t* rgb = p.At(Chart::kLeft + 400, y);
        // Starting from -1 lets even a black row count, and of equally bright rows the topmost is
        // kept. The sum of the components stands for the level.
        if (rgb[0] + rgb[1] + rgb[2] > most) {
          most = rgb[0] + rgb[1] + rgb[2];
          brightest = y;
        }
      }
      // One row of slack allows for rounding a frequency to a row.
      EXPECT_NEAR(brightest, expected, 1) << (log ? "log" : "linear") << ", lane " << c;
      EXPECT_GT(p.Count(Chart::kLeft, top, Chart::kLeft + 40, top + 14, kText), 10) << "lane " << c;
      EXPECT_GT(p.Count(0, top, Chart::kLeft - 4, top + kLane, kText), 20) << "lane " << c;
    }
  }
}

TEST(AudioFiles, EveryContainerIsWrittenInItsDefaultSampleFormat) {
  struct Case {
    const char* extension;
    int format;  // the libsndfile container and sample format
  };
  // Several extensions share a container, so each spelling is tried. FLAC cannot hold float
  // samples, hence 24-bit PCM there.
  const std::vector<Case> cases = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},    {"wave", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {"aif", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},   {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},  {"au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
      {"snd", SF_FORMAT_AU | SF_FORMAT_FLOAT},     {"caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  const std::vector<float> audio(2 * 4410, 0.25f);
  for (const Case& c : cases) {
    const std::string path = testpaths::Scratch() + "/default." + c.extension;
    {
      // The inner scope destroys the writer before the file is opened for reading.
      modhost::AudioWriter writer(path, 44100, 2, "");
      writer.Write(audio.data(), 4410);
      writer.Finish();
    }
    // libsndfile expects the format to be zero when it opens a file for reading, then fills in
    // what it finds.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << path;
    sf_close(file);
    // The whole format word is compared, so a different container or sample format fails, and so
    // would an added byte-order flag.
    EXPECT_EQ(info.format, c.format) << path;
    EXPECT_EQ(info.frames, 4410) << path;
  }
  // A sample format the container cannot hold is refused; Ogg has none to choose.
  EXPECT_THROW(modhost::AudioFiles::WriteFormat("x.flac", "float", 2, 44100), modhost::UsageError);
  // A format that FLAC can hold passes without a warning. One named for Ogg is ignored with a
  // warning, not refused as float is for FLAC.
  EXPECT_EQ(modhost::AudioFiles::FormatWarning("x.flac", "pcm16"), "");
  EXPECT_EQ(modhost::AudioFiles::FormatWarning("x.ogg", ""), "");
  EXPECT_NE(modhost::AudioFiles::FormatWarning("x.ogg", "pcm16").find("pcm16 is ignored"), std::string::npos);
}

// Goes the whole way from scenario text through parser and runner to the files on disk. The three
// outputs share the stem "out", so pictures named by the stem alone would overwrite each other.
TEST(Pictures, EveryFileWrittenGetsPicturesOfItsOwnName) {
  const std::string dir = testpaths::FreshFolder("picture-names");
  const std::string text = R"json({
    "seconds": 0.5,
    "signals": {"tone": {"type": "sine", "frequency": 440, "level": "5V"}},
    "write": [{"file": "out.wav", "channels": ["tone"]}, {"file": "out.flac", "channels": ["tone", "tone"]},
              {"file": "out.ogg", "format": "pcm16", "channels": ["tone"]}]
  })json";
  modhost::ScenarioPaths paths;
  paths.modulesDir = testpaths::Built("");
  paths.outDir = dir;
  modhost::ScenarioParser parser("names.json", paths);
  const modhost::Scenario scenario = parser.Parse(text);
  std::ostringstream report;
  // The report is filled while Run works, so it is read only afterwards.
  modhost::ScenarioRunner(scenario, {}, report).Run();
  for (const std::string name : {"out.wav", "out.flac", "out.ogg"}) {
    for (const std::string picture : {".waveform.png", ".spectrogram.png"}) {
      EXPECT_TRUE(std::filesystem::exists(dir + "/" + name + picture)) << name + picture << "\n"
                                                                       << report.str();
    }
  }
  EXPECT_EQ(modhost::Pictures::WaveformPath(dir + "/out.flac"), dir + "/out.flac.waveform.png");
  // The tone is listed twice for this file, which makes 2 channels, and pcm24 is FLAC's default
  // from the test above.
  EXPECT_NE(report.str().find("out.flac: 2 ch, pcm24"), std::string::npos) << report.str();
  // Caused by the "pcm16" in the scenario's entry for out.ogg; the run goes on and the file still
  // gets its pictures.
  EXPECT_NE(report.str().find("warning: '" + dir + "/out.ogg' is Ogg Vorbis"), std::string::npos)
      << report.str();
  // The name without the extension must not appear.
  EXPECT_EQ(std::filesystem::exists(dir + "/out.waveform.png"), false);
}

}  // namespace
