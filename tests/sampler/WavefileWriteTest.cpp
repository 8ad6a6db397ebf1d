// Writing sample files: the header and samples byte for byte, and saves that
// fail or stop part-way leaving the file they would replace as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

#include "../../sampler/Wavefile.h"
#include "TestPaths.h"
#include "WavefileBytes.h"

namespace {

namespace fs = std::filesystem;
using wavebytes::Bytes;
using wavebytes::Word16;
using wavebytes::Word32;

// A fresh folder for the running test.
std::string TestFolder() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return testpaths::FreshFolder((fs::path("wavefile_write") / info->name()).string());
}

int EntryCount(const std::string& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// The 116-byte header, written out field by field.
Bytes ExpectedHeader(uint32_t rate, uint32_t samplePeriod, uint32_t dataBytes, uint32_t loopType,
                     uint32_t loopStart, uint32_t loopEnd, int32_t startPoint) {
  Bytes b;
  wavebytes::PutId(b, "RIFF");
  wavebytes::Put32(b, 108 + dataBytes);
  wavebytes::PutId(b, "WAVE");
  wavebytes::PutId(b, "fmt ");
  wavebytes::Put32(b, 16);
  wavebytes::Put16(b, 1);
  wavebytes::Put16(b, 2);
  wavebytes::Put32(b, rate);
  wavebytes::Put32(b, rate * 4);
  wavebytes::Put16(b, 4);
  wavebytes::Put16(b, 16);
  wavebytes::PutId(b, "smpl");
  wavebytes::Put32(b, 64);
  for (uint32_t word :
       {0u, 0u, samplePeriod, 0u, 0u, 0u, 0u, 1u, 4u, 0u, loopType, loopStart, loopEnd, 0u, 0u}) {
    wavebytes::Put32(b, word);
  }
  wavebytes::Put32(b, static_cast<uint32_t>(startPoint));
  wavebytes::PutId(b, "data");
  wavebytes::Put32(b, dataBytes);
  return b;
}

// x x 32767 in single precision, to the nearest whole number with ties to
// even (double-precision nearbyint in the test's default rounding mode),
// limited to the 16-bit range; NaN gives 0.
int16_t Reference(float x) {
  const float v = x * 32767.0f;
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(static_cast<double>(v));
  return static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, r)));
}

TEST(WavefileWrite, NoFramesGiveTheHeaderAlone) {
  const std::string path = TestFolder() + "/empty.wav";
  Wavefile wave(44100, path.c_str());
  wave.sampler.startPoint = 3;
  wave.sampler.loop.start = 1;
  wave.sampler.loop.end = 2;
  wave.sampler.loop.type = 1;
  float none = 0.0f;
  EXPECT_EQ(wave.WriteFrames(&none, &none, 0), 0);
  EXPECT_TRUE(wave.Finish());
  EXPECT_EQ(wavebytes::Load(path), ExpectedHeader(44100, 22675, 0, 1, 1, 2, 3));
}

TEST(WavefileWrite, SamplePeriodAndByteRateFollowTheRate) {
  struct Case {
    int rate;
    uint32_t samplesPerSec;
    uint32_t samplePeriod;  // 10^9 / rate, truncated, worked by hand
  };
  const Case cases[] = {{44100, 44100, 22675}, {48000, 48000, 20833}, {96000, 96000, 10416},
                        {22050, 22050, 45351}, {1, 1, 1000000000},    {0, 0, 0},
                        {-44100, 0, 0}};
  const std::string folder = TestFolder();
  for (const Case& c : cases) {
    const std::string path = folder + "/rate" + std::to_string(c.rate) + ".wav";
    Wavefile wave(c.rate, path.c_str());
    EXPECT_EQ(wave.sampler.samplePeriod, c.samplePeriod) << c.rate;
    float none = 0.0f;
    wave.WriteFrames(&none, &none, 0);
    ASSERT_TRUE(wave.Finish());
    EXPECT_EQ(wavebytes::Load(path), ExpectedHeader(c.samplesPerSec, c.samplePeriod, 0, 0, 0, 0, 0))
        << c.rate;
  }
}

TEST(WavefileWrite, SamplesAreScaledRoundedToEvenAndSaturated) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    int16_t sample;  // worked by hand
  };
  const Case cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16384},  // 16383.5 to even
      {-0.5f, -16384},
      {0.25f, 8192},
      {0.0f, 0},
      {-0.0f, 0},
      {1e-6f, 0},
      {2.0f, 32767},
      {-2.0f, -32768},
      {1.0000153f, 32767},  // 32767.5 rounds up, saturates
      {-1.00001f, -32767},
      {-1.00004f, -32768},
      {inf, 32767},
      {-inf, -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {1e30f, 32767},
      {-1e30f, -32768},
  };
  const int n = static_cast<int>(std::size(cases));
  std::vector<float> left(n);
  std::vector<float> right(n);
  for (int k = 0; k < n; ++k) {
    left[k] = cases[k].x;
    right[k] = -cases[n - 1 - k].x;
  }
  const std::string path = TestFolder() + "/values.wav";
  Wavefile wave(48000, path.c_str());
  ASSERT_EQ(wave.WriteFrames(left.data(), right.data(), n), n);
  ASSERT_TRUE(wave.Finish());
  const Bytes file = wavebytes::Load(path);
  ASSERT_EQ(file.size(), 116u + 4u * n);
  EXPECT_EQ(Word32(file, 4), 108u + 4u * n);
  EXPECT_EQ(Word32(file, 112), 4u * n);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(Word16(file, 116 + 4 * k), cases[k].sample) << "left " << cases[k].x;
    // -NaN and -0 go to 0 too; negating the others mirrors them except at the saturation limit.
    EXPECT_EQ(Word16(file, 118 + 4 * k), Reference(-cases[n - 1 - k].x)) << "right " << -cases[n - 1 - k].x;
  }
}

TEST(WavefileWrite, ExactHalvesRoundToEven) {
  // Values whose product with 32767 is exactly k + 0.5 in single precision.
  std::vector<float> values;
  std::vector<int16_t> expected;
  for (int k = -32768; k < 32767; ++k) {
    const float x = static_cast<float>((k + 0.5) / 32767.0);
    if (x * 32767.0f != static_cast<float>(k + 0.5)) continue;
    values.push_back(x);
    expected.push_back(static_cast<int16_t>(k % 2 == 0 ? k : k + 1));
  }
  ASSERT_GT(values.size(), 1000u);
  const int n = static_cast<int>(values.size());
  const std::string path = TestFolder() + "/halves.wav";
  Wavefile wave(44100, path.c_str());
  ASSERT_EQ(wave.WriteFrames(values.data(), values.data(), n), n);
  ASSERT_TRUE(wave.Finish());
  const Bytes file = wavebytes::Load(path);
  ASSERT_EQ(file.size(), 116u + 4u * n);
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(Word16(file, 116 + 4 * k), expected[k]) << values[k];
    ASSERT_EQ(Word16(file, 118 + 4 * k), expected[k]) << values[k];
  }
}

// More frames than one conversion block, in two calls, against the reference
// conversion; read back, each sample comes back as its 16-bit value / 32768.
TEST(WavefileWrite, LongSaveInTwoCallsReadsBack) {
  const int first = 70000;
  const int second = 65536 * 2 + 17;
  const int n = first + second;
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> spread(-1.1f, 1.1f);
  std::vector<float> left(n);
  std::vector<float> right(n);
  for (int k = 0; k < n; ++k) {
    left[k] = spread(random);
    right[k] = spread(random);
  }
  const std::string path = TestFolder() + "/long.wav";
  {
    Wavefile wave(44100, path.c_str());
    wave.sampler.loop.start = 100;
    wave.sampler.loop.end = 200000;
    wave.sampler.startPoint = 5;
    ASSERT_EQ(wave.WriteFrames(left.data(), right.data(), first), first);
    ASSERT_EQ(wave.WriteFrames(left.data() + first, right.data() + first, second), second);
    ASSERT_TRUE(wave.Finish());
  }
  const Bytes file = wavebytes::Load(path);
  ASSERT_EQ(file.size(), 116u + 4u * n);
  EXPECT_EQ(Word32(file, 4), 108u + 4u * n);
  EXPECT_EQ(Word32(file, 112), 4u * n);

  Wavefile reader;
  ASSERT_EQ(reader.OpenRead(path.c_str()), WaveResult::Ok);
  EXPECT_EQ(reader.format.samplesPerSec, 44100u);
  EXPECT_EQ(reader.sampler.loop.start, 100u);
  EXPECT_EQ(reader.sampler.loop.end, 200000u);
  EXPECT_EQ(reader.sampler.startPoint, 5);
  std::vector<float> backL(n);
  std::vector<float> backR(n);
  ASSERT_EQ(reader.ReadFrames(backL.data(), backR.data(), n), n);
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(backL[k], static_cast<float>(Reference(left[k]) / 32768.0)) << k;
    ASSERT_EQ(backR[k], static_cast<float>(Reference(right[k]) / 32768.0)) << k;
  }
}

TEST(WavefileWrite, LoopRecordIsWrittenAsSet) {
  const std::string folder = TestFolder();
  for (uint32_t type : {0u, 1u, 2u, 99u}) {
    const std::string path = folder + "/type" + std::to_string(type) + ".wav";
    Wavefile wave(44100, path.c_str());
    wave.sampler.loop.type = type;
    wave.sampler.loop.start = 10 + type;
    wave.sampler.loop.end = 1000 + type;
    wave.sampler.startPoint = static_cast<int32_t>(5 + type);
    const float frame[1] = {0.25f};
    ASSERT_EQ(wave.WriteFrames(frame, frame, 1), 1);
    ASSERT_TRUE(wave.Finish());
    EXPECT_EQ(wavebytes::Load(path),
              wavebytes::Concat({ExpectedHeader(44100, 22675, 4, type, 10 + type, 1000 + type, 5 + type),
                                 wavebytes::Samples({8192, 8192})}));
  }
}

TEST(WavefileWrite, FinishedObjectWritesNoMore) {
  const std::string path = TestFolder() + "/once.wav";
  Wavefile wave(44100, path.c_str());
  const float frame[2] = {0.5f, -0.5f};
  ASSERT_EQ(wave.WriteFrames(frame, frame, 2), 2);
  ASSERT_TRUE(wave.Finish());
  const Bytes saved = wavebytes::Load(path);
  EXPECT_EQ(wave.WriteFrames(frame, frame, 2), 0);
  EXPECT_FALSE(wave.Finish());
  EXPECT_EQ(wavebytes::Load(path), saved);
}

TEST(WavefileWrite, NoFileNameWritesNothing) {
  const fs::path here = fs::current_path();
  const int before = EntryCount(here.string());
  const float frame[1] = {0.5f};
  Wavefile empty(44100, "");
  EXPECT_EQ(empty.WriteFrames(frame, frame, 1), 0);
  EXPECT_FALSE(empty.Finish());
  Wavefile none(44100, nullptr);
  EXPECT_EQ(none.WriteFrames(frame, frame, 1), 0);
  Wavefile reading;
  EXPECT_EQ(reading.WriteFrames(frame, frame, 1), 0);
  EXPECT_FALSE(reading.Finish());
  EXPECT_EQ(EntryCount(here.string()), before);
}

TEST(WavefileWrite, MissingFolderWritesNothing) {
  const std::string folder = TestFolder();
  const std::string path = folder + "/no-such-folder/x.wav";
  Wavefile wave(44100, path.c_str());
  const float frame[1] = {0.5f};
  EXPECT_EQ(wave.WriteFrames(frame, frame, 1), 0);
  EXPECT_FALSE(wave.Finish());
  EXPECT_EQ(EntryCount(folder), 0);
}

class WavefileReplace : public testing::Test {
 protected:
  void SetUp() override {
    folder = TestFolder();
    path = folder + "/take.wav";
    old = wavebytes::Riff({wavebytes::Chunk("fmt ", wavebytes::Pcm16(1)),
                           wavebytes::Chunk("data", wavebytes::Samples({1, 2, 3, 4, 5, 6, 7}))});
    ASSERT_TRUE(wavebytes::Save(path, old));
    for (int k = 0; k < 1000; ++k) {
      left.push_back(static_cast<float>(k) / 1000.0f);
      right.push_back(-static_cast<float>(k) / 1000.0f);
    }
  }
  std::string folder;
  std::string path;
  Bytes old;
  std::vector<float> left;
  std::vector<float> right;
};

TEST_F(WavefileReplace, CompleteSaveReplacesTheOldFile) {
  Wavefile wave(44100, path.c_str());
  ASSERT_EQ(wave.WriteFrames(left.data(), right.data(), 1000), 1000);
  EXPECT_EQ(wavebytes::Load(path), old);  // in place only once finished
  ASSERT_TRUE(wave.Finish());
  const Bytes saved = wavebytes::Load(path);
  ASSERT_EQ(saved.size(), 116u + 4000u);
  EXPECT_EQ(Word16(saved, 116 + 4 * 999), Reference(0.999f));
  EXPECT_EQ(EntryCount(folder), 1);
}

TEST_F(WavefileReplace, SaveOntoTheFileJustLoaded) {
  {
    Wavefile reader;
    ASSERT_EQ(reader.OpenRead(path.c_str()), WaveResult::Ok);
  }
  Wavefile wave(44100, path.c_str());
  ASSERT_EQ(wave.WriteFrames(left.data(), right.data(), 1000), 1000);
  ASSERT_TRUE(wave.Finish());
  EXPECT_EQ(wavebytes::Load(path).size(), 116u + 4000u);
  EXPECT_EQ(EntryCount(folder), 1);
}

TEST_F(WavefileReplace, InterruptedSaveLeavesTheOldFile) {
  {
    Wavefile wave(44100, path.c_str());
    ASSERT_EQ(wave.WriteFrames(left.data(), right.data(), 1000), 1000);
  }
  EXPECT_EQ(wavebytes::Load(path), old);
  EXPECT_EQ(EntryCount(folder), 1);
}

TEST_F(WavefileReplace, SavesAtTheSameTimeDoNotMix) {
  Wavefile first(44100, path.c_str());
  Wavefile second(48000, path.c_str());
  ASSERT_EQ(first.WriteFrames(left.data(), right.data(), 1000), 1000);
  ASSERT_EQ(second.WriteFrames(right.data(), left.data(), 500), 500);
  ASSERT_EQ(first.WriteFrames(left.data(), right.data(), 1000), 1000);
  ASSERT_TRUE(first.Finish());
  ASSERT_TRUE(second.Finish());
  const Bytes saved = wavebytes::Load(path);
  ASSERT_EQ(saved.size(), 116u + 2000u);
  EXPECT_EQ(Word32(saved, 24), 48000u);
  EXPECT_EQ(Word16(saved, 116 + 4 * 499), Reference(-0.499f));
  EXPECT_EQ(EntryCount(folder), 1);
}

#if defined(__linux__)
// Runs in a child process: as an unprivileged user (root may write into any
// folder), saves to `path` and exits with 0 when the save failed as it should.
[[noreturn]] void SaveUnprivileged(const std::string& path, const std::vector<float>& left,
                                   const std::vector<float>& right) {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
  Wavefile wave(44100, path.c_str());
  const int written = wave.WriteFrames(left.data(), right.data(), static_cast<int>(left.size()));
  const bool finished = wave.Finish();
  std::_Exit(written == 0 && !finished ? 0 : 1);
}
#endif

TEST_F(WavefileReplace, UnwritableFolderLeavesTheOldFile) {
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(folder, readOnly);
#if defined(__linux__)
  EXPECT_EXIT(SaveUnprivileged(path, left, right), testing::ExitedWithCode(0), "");
#else
  const std::string probe = folder + "/probe";
  if (wavebytes::Save(probe, {1})) {
    std::remove(probe.c_str());
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    GTEST_SKIP() << "this user may write into a read-only folder";
  }
  Wavefile wave(44100, path.c_str());
  EXPECT_EQ(wave.WriteFrames(left.data(), right.data(), 1000), 0);
  EXPECT_FALSE(wave.Finish());
#endif
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(wavebytes::Load(path), old);
  EXPECT_EQ(EntryCount(folder), 1);
}

// The target cannot be replaced (a folder of that name): the save fails at
// the last step and leaves no temporary file.
TEST_F(WavefileReplace, TargetThatCannotBeReplaced) {
  const std::string target = folder + "/taken";
  fs::create_directories(target + "/inside");
  Wavefile wave(44100, target.c_str());
  ASSERT_EQ(wave.WriteFrames(left.data(), right.data(), 1000), 1000);
  EXPECT_FALSE(wave.Finish());
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
  EXPECT_EQ(EntryCount(folder), 2);
  EXPECT_EQ(wavebytes::Load(path), old);
}

#if defined(__linux__)
// A target that is not a regular file (a named pipe here) is not replaced:
// the save fails at the last step and leaves no temporary file.
TEST_F(WavefileReplace, TargetThatIsNotARegularFile) {
  const std::string pipe = folder + "/pipe.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Wavefile wave(44100, pipe.c_str());
  ASSERT_EQ(wave.WriteFrames(left.data(), right.data(), 1000), 1000);
  EXPECT_FALSE(wave.Finish());
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_EQ(EntryCount(folder), 2);
}
#endif

#if defined(__linux__)
// A save killed part-way leaves its temporary file; the next save of the same
// target removes it. A save still running in another process keeps its own.
TEST_F(WavefileReplace, KilledSavesLeaveNothingBehindTheNextSave) {
  for (int kill = 0; kill < 3; ++kill) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Wavefile wave(44100, path.c_str());
      const int written = wave.WriteFrames(left.data(), right.data(), 1000);
      std::_Exit(written == 1000 ? 0 : 1);  // killed: no destructor runs
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_GT(EntryCount(folder), 1);
  // Another process's save of the target, begun and still running.
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    Wavefile wave(48000, path.c_str());
    const bool written = wave.WriteFrames(left.data(), right.data(), 500) == 500;
    char go = 0;
    const bool told = write(toParent[1], "w", 1) == 1 && read(toChild[0], &go, 1) == 1;
    std::_Exit(written && told && wave.Finish() ? 0 : 1);
  }
  char ready = 0;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  {
    Wavefile wave(44100, path.c_str());
    ASSERT_EQ(wave.WriteFrames(left.data(), right.data(), 1000), 1000);
    ASSERT_TRUE(wave.Finish());
  }
  EXPECT_EQ(EntryCount(folder), 2);  // the target and the running save's file
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(running, &status, 0), running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The running save finished last: its file is in place, whole.
  const Bytes saved = wavebytes::Load(path);
  ASSERT_EQ(saved.size(), 116u + 2000u);
  EXPECT_EQ(Word32(saved, 24), 48000u);
  EXPECT_EQ(EntryCount(folder), 1);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// Runs in a child process: saves under a file size limit of 100000 bytes and
// exits with 0 when the save reported the loss.
[[noreturn]] void SaveUnderSizeLimit(const std::string& path, const std::vector<float>& samples) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {100000, 100000};
  setrlimit(RLIMIT_FSIZE, &limit);
  const int frames = static_cast<int>(samples.size());
  Wavefile wave(44100, path.c_str());
  const int written = wave.WriteFrames(samples.data(), samples.data(), frames);
  const bool finished = wave.Finish();
  std::_Exit(written < frames && !finished ? 0 : 1);
}

// The file system refuses bytes part-way (here: a file size limit, as on a
// full disk): the old file stays and no temporary file is left.
TEST_F(WavefileReplace, SaveCutOffPartWayLeavesTheOldFile) {
  const std::vector<float> many(200000, 0.25f);
  EXPECT_EXIT(SaveUnderSizeLimit(path, many), testing::ExitedWithCode(0), "");
  EXPECT_EQ(wavebytes::Load(path), old);
  EXPECT_EQ(EntryCount(folder), 1);
}
#endif

}  // namespace
