// Reading sample files: hand-built files parsed and decoded, from the file
// (FileReader, as a load reads them) and from their image in memory
// (ByteSource), which must read alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../../sampler/ByteSource.h"
#include "../../sampler/Wavefile.h"
#include "TestPaths.h"
#include "WaveFiles.h"
#include "WavefileBytes.h"

namespace wavebytes {
// googletest finds this by the namespace of its argument, so it has to stand in wavebytes beside
// ReadCase. Failures then show the case's name rather than a dump of its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
}  // namespace wavebytes

namespace {

using wavebytes::Bytes;
using wavebytes::ReadCase;

// Buffers are filled with it before a read, so a slot that still holds 7 was not written, and even
// a stray 0 would be noticed.
constexpr float kUntouched = 7.0f;  // outside the range any sample reads as

// The folder is made on the first call and is not emptied, so files of an earlier run may still be
// there. An empty name gives the folder's own path with a slash at the end.
std::string ScratchFile(const std::string& name) {
  static const std::string folder = [] {
    const std::string dir = testpaths::Scratch() + "/wavefile_read";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return folder + "/" + name;
}

std::string SaveCase(const std::string& name, const Bytes& bytes) {
  const std::string path = ScratchFile(name + ".wav");
  EXPECT_TRUE(wavebytes::Save(path, bytes));
  return path;
}

// The value a 16-bit sample must read as: s / 32768 in double, exact in float.
float Expected(int16_t s) { return static_cast<float>(s / 32768.0); }

class ReadCaseTest : public testing::TestWithParam<ReadCase> {};

// Parses and decodes `c` from `source` into `wave` and checks the result.
void ExpectCase(const ReadCase& c, Wavefile& wave, WaveSource& source) {
  // Cases that expect a refusal go on as well: Decode must then give just the frames listed in the
  // case and leave the other slots alone.
  ASSERT_EQ(wave.Parse(source), c.result);

  // Buffers of exactly maxFrames floats: the sanitizer builds catch any store beyond.
  std::vector<float> left(static_cast<std::size_t>(c.maxFrames), kUntouched);
  std::vector<float> right(static_cast<std::size_t>(c.maxFrames), kUntouched);
  const int frames = wave.Decode(source, left.data(), right.data(), c.maxFrames);
  // Stops here on a wrong count, as the loop below uses it to index the expected frames. A case's
  // left and right lists must be equally long.
  ASSERT_EQ(frames, static_cast<int>(c.left.size()));
  for (int k = 0; k < frames; ++k) {
    EXPECT_EQ(left[k], Expected(c.left[k])) << "left frame " << k;
    EXPECT_EQ(right[k], Expected(c.right[k])) << "right frame " << k;
  }
  for (int k = frames; k < c.maxFrames; ++k) {
    EXPECT_EQ(left[k], kUntouched) << "left frame " << k;
    EXPECT_EQ(right[k], kUntouched) << "right frame " << k;
  }
  // The header fields are compared only after a successful parse; format tag 1 is plain PCM.
  if (c.result == WaveResult::Ok) {
    EXPECT_EQ(wave.sampler.loop.start, c.loopStart);
    EXPECT_EQ(wave.sampler.loop.end, c.loopEnd);
    EXPECT_EQ(wave.sampler.startPoint, c.startPoint);
    EXPECT_EQ(wave.format.formatTag, 1);
    // A read that was not cut at maxFrames took all there is: nothing more comes.
    if (frames < c.maxFrames) {
      EXPECT_EQ(wave.Decode(source, left.data(), right.data(), c.maxFrames), 0);
    }
  }
}

TEST_P(ReadCaseTest, GivesTheFileContents) {
  const ReadCase& c = GetParam();
  const std::string path = SaveCase(c.name, c.file);
  FileReader file;
  ASSERT_TRUE(file.Open(path.c_str()));
  Wavefile wave;
  ExpectCase(c, wave, file);
}

TEST_P(ReadCaseTest, TheImageInMemoryReadsAsTheFile) {
  const ReadCase& c = GetParam();
  // Goes through the same ExpectCase as the file does, so both kinds of source are held to the
  // same results.
  ByteSource image(c.file.data(), c.file.size());
  Wavefile wave;
  ExpectCase(c, wave, image);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores. It also names the saved file.
INSTANTIATE_TEST_SUITE_P(HandBuilt, ReadCaseTest, testing::ValuesIn(wavebytes::ReadCases()),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(WavefileRead, ReadingObjectStartsWithDefaultsThatMeanNoLoop) {
  Wavefile wave;
  EXPECT_EQ(wave.sampler.sampleLoops, 1u);
  EXPECT_EQ(wave.sampler.samplerDataSize, 4u);
  EXPECT_EQ(wave.sampler.loop.start, 0u);
  EXPECT_EQ(wave.sampler.loop.end, 0u);
  EXPECT_EQ(wave.sampler.startPoint, 0);
  // The length is passed because the comparison takes exactly four characters and should not
  // depend on a terminating zero.
  EXPECT_EQ(std::string(wave.riff.id, 4), "RIFF");
  EXPECT_EQ(wave.format.channels, 0);
  float left = kUntouched;
  float right = kUntouched;
  ByteSource nothing(nullptr, 0);
  EXPECT_EQ(wave.Decode(nothing, &left, &right, 1), 0);  // nothing parsed yet
  EXPECT_EQ(left, kUntouched);
}

TEST(WavefileRead, MissingFileOrNoPathCannotBeOpened) {
  LoadedWave missing;
  EXPECT_EQ(missing.Open(ScratchFile("does-not-exist.wav").c_str()), WaveResult::CannotOpen);
  LoadedWave noFolder;
  EXPECT_EQ(noFolder.Open(ScratchFile("no-folder/x.wav").c_str()), WaveResult::CannotOpen);
  LoadedWave noPath;
  EXPECT_EQ(noPath.Open(nullptr), WaveResult::CannotOpen);
  LoadedWave folder;
  // Asks only that a folder does not open as a wave; the last test in this file pins the exact
  // result.
  EXPECT_NE(folder.Open(testpaths::Scratch().c_str()), WaveResult::Ok);
}

TEST(WavefileRead, FailedOpenStoresNothing) {
  // 24-bit stereo, 6 bytes a frame, with 60 bytes of data: there are ten frames to be had, so a
  // Read that ignored the refusal would store something.
  const std::string path =
      SaveCase("failed_open", wavebytes::Riff({wavebytes::Chunk("fmt ", wavebytes::Fmt(1, 2, 44100, 6, 24)),
                                               wavebytes::Chunk("data", Bytes(60, 0x40))}));
  LoadedWave wave;
  ASSERT_EQ(wave.Open(path.c_str()), WaveResult::BadFormat);
  std::vector<float> left(8, kUntouched);
  std::vector<float> right(8, kUntouched);
  EXPECT_EQ(wave.Read(left.data(), right.data(), 8), 0);
  EXPECT_EQ(left, std::vector<float>(8, kUntouched));
  EXPECT_EQ(right, std::vector<float>(8, kUntouched));
}

// A data chunk of 2.25 GiB, held as a sparse file: the walk moves past it to
// the "smpl" chunk that follows, and the read takes the first frames.
TEST(WavefileRead, DataChunkBeyondTwoGibibytes) {
  // 2415919104 bytes, more than a signed 32-bit number holds, so a size or offset kept in one
  // would turn negative.
  constexpr uint32_t kDataBytes = 0x90000000;
  const Bytes frames = wavebytes::Samples({100, -100, 200, -200, 300, -300});
  const Bytes smpl = wavebytes::Chunk("smpl", wavebytes::Smpl({{0, 1000, 0x7FFFFFF0}}, {12}));
  Bytes head;
  wavebytes::PutId(head, "RIFF");
  // "WAVE" (4), the whole "fmt " chunk (24), the data chunk's header (8) and its declared bytes,
  // then the whole "smpl" chunk. The sum still fits 32 bits.
  wavebytes::Put32(head, 4 + 24 + 8 + kDataBytes + static_cast<uint32_t>(smpl.size()));
  wavebytes::PutId(head, "WAVE");
  head = wavebytes::Concat(
      {head, wavebytes::Chunk("fmt ", wavebytes::Pcm16(2)), wavebytes::Declared("data", kDataBytes, frames)});
  const std::string path = ScratchFile("large.wav");
  {
    // The stream's block ends before the file is opened for reading, so what was written has been
    // flushed and closed by then.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // head.size() - frames.size() is where the data begins, byte 44, and the declared size is
    // added to that. The stretch skipped after the three frames is never written and reads as
    // zeros.
    out.seekp(static_cast<std::streamoff>(head.size() - frames.size()) + kDataBytes);
    out.write(reinterpret_cast<const char*>(smpl.data()), static_cast<std::streamsize>(smpl.size()));
    ASSERT_TRUE(out.good());
  }
  {
    LoadedWave wave;
    ASSERT_EQ(wave.Open(path.c_str()), WaveResult::Ok);
    EXPECT_EQ(wave.dataHeader.size, kDataBytes);
    EXPECT_EQ(wave.sampler.loop.start, 1000u);
    // The data has room for 0x90000000 / 4 = 603979776 frames. The loop end lies far beyond that
    // and must come back as stored, not cut to the length.
    EXPECT_EQ(wave.sampler.loop.end, 0x7FFFFFF0u);
    EXPECT_EQ(wave.sampler.startPoint, 12);
    std::vector<float> left(3);
    std::vector<float> right(3);
    // Parsing has already gone past the data to "smpl", so these values come out right only if
    // reading starts back at the first frame.
    ASSERT_EQ(wave.Read(left.data(), right.data(), 3), 3);
    EXPECT_EQ(left, (std::vector<float>{Expected(100), Expected(200), Expected(300)}));
    EXPECT_EQ(right, (std::vector<float>{Expected(-100), Expected(-200), Expected(-300)}));
  }
  // The reader's block has ended by now, so the file is no longer in use when it is deleted.
  std::filesystem::remove(path);
}

class WavefileReadRamp : public testing::Test {
 protected:
  // Seven stereo frames: left k x 100, right -(k x 100).
  void SetUp() override {
    std::vector<int16_t> samples;
    for (int k = 0; k < 7; ++k) {
      samples.push_back(static_cast<int16_t>(k * 100));
      samples.push_back(static_cast<int16_t>(-k * 100));
    }
    // The samples take 28 bytes and a "LIST" chunk follows, so a read that ran past the data would
    // return frames made of its 0x33 bytes.
    path = SaveCase("ramp", wavebytes::Riff({wavebytes::Chunk("fmt ", wavebytes::Pcm16(2)),
                                             wavebytes::Chunk("data", wavebytes::Samples(samples)),
                                             wavebytes::Chunk("LIST", Bytes(40, 0x33))}));
    // A fatal failure in SetUp keeps the test body from running, so the tests below can count on
    // an open wave. Each test gets a new fixture and starts at frame 0.
    ASSERT_EQ(wave.Open(path.c_str()), WaveResult::Ok);
  }
  std::string path;
  LoadedWave wave;
};

TEST_F(WavefileReadRamp, NoRoomStoresNothing) {
  float left = kUntouched;
  float right = kUntouched;
  EXPECT_EQ(wave.Read(&left, &right, 0), 0);
  EXPECT_EQ(wave.Read(&left, &right, -1), 0);
  // The smallest int, written as a subtraction because 2147483648 is not an int literal.
  EXPECT_EQ(wave.Read(&left, &right, -2147483647 - 1), 0);
  EXPECT_EQ(wave.Read(nullptr, &right, 1), 0);
  EXPECT_EQ(left, kUntouched);
  EXPECT_EQ(right, kUntouched);
}

TEST_F(WavefileReadRamp, LaterReadsContinueAndStopAtTheDataEnd) {
  std::vector<float> left(4, kUntouched);
  std::vector<float> right(4, kUntouched);
  ASSERT_EQ(wave.Read(left.data(), right.data(), 4), 4);
  EXPECT_EQ(left[3], Expected(300));
  // Four of the seven frames are gone, so three remain. They fill slots 0 to 2, and slot 3 keeps
  // 300 from the first read.
  ASSERT_EQ(wave.Read(left.data(), right.data(), 4), 3);
  EXPECT_EQ(left[0], Expected(400));
  EXPECT_EQ(right[2], Expected(-600));
  EXPECT_EQ(left[3], Expected(300));  // left as it was
  EXPECT_EQ(wave.Read(left.data(), right.data(), 4), 0);
}

TEST_F(WavefileReadRamp, OpenAndParseOnceOnly) {
  EXPECT_FALSE(wave.reader.Open(path.c_str()));
  EXPECT_EQ(wave.Parse(wave.reader), WaveResult::CannotOpen);
  std::vector<float> left(7);
  std::vector<float> right(7);
  // The refused second Open and Parse must not have moved or reset anything: all seven frames are
  // still to be read.
  EXPECT_EQ(wave.Read(left.data(), right.data(), 7), 7);
}

}  // namespace

// Only regular files are read: a folder, a device or a named pipe is refused
// at once (a pipe with no writer would block the opening thread for good).
TEST(WavefileOpen, AnythingButARegularFileIsRefusedWithoutBlocking) {
  std::vector<std::pair<std::string, std::string>> cases = {{"folder", ScratchFile("")}};
#if defined(__linux__)
  const std::string pipe = ScratchFile("pipe.wav");
  // mkfifo fails if the name exists, so a pipe left by an earlier run is removed first.
  std::remove(pipe.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  cases.push_back({"named pipe", pipe});
  cases.push_back({"device", "/dev/zero"});
#elif defined(_WIN32)
  cases.push_back({"device", "NUL"});
#endif
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    std::atomic<bool> done{false};
    WaveResult result = WaveResult::Ok;
    // Open runs in a thread of its own so that the test can notice when it hangs. `result` is not
    // atomic; it is read only after the join.
    std::thread opener([&] {
      LoadedWave wave;
      result = wave.Open(path.c_str());
      done = true;
    });
    // Waits about a second at most, 200 x 5 ms, and ends early once the opener is done.
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // EXPECT, not ASSERT: returning here would destroy a thread that has not been joined, which
    // ends the whole program.
    EXPECT_TRUE(done.load()) << "FileReader::Open blocked";
#if defined(__linux__)
    // A blocked opener of the pipe is released by a writer.
    if (!done) {
      // Opening the write end lets a reader's waiting open return. With O_NONBLOCK this open fails
      // at once when no reader is there, instead of blocking the test as well.
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
#endif
    opener.join();
    EXPECT_EQ(result, WaveResult::CannotOpen);
  }
}
