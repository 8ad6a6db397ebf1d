// FileWriter, the file side of a save: a temporary file beside the target,
// committed in place of it in one step or aborted, whatever fails or stops
// part-way leaving the file it would replace as it was. The bytes written
// are a take as Wavefile encodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

#include "../../sampler/FileWriter.h"
#include "../../sampler/Wavefile.h"
#include "TestPaths.h"
#include "WaveFiles.h"
#include "WavefileBytes.h"

namespace {

namespace fs = std::filesystem;
using wavebytes::Bytes;
using wavebytes::Word16;
using wavebytes::Word32;

// A fresh folder for the running test.
std::string TestFolder() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return testpaths::FreshFolder((fs::path("file_writer") / info->name()).string());
}

int EntryCount(const std::string& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// x x 32767 to the nearest, ties to even (the test's default rounding mode),
// limited to 16 bits: what a frame of `x` is written as.
int16_t Reference(float x) {
  const double r = std::nearbyint(static_cast<double>(x * 32767.0f));
  return static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, r)));
}

// The bytes of a take of `frames` frames of 0.5 at `rate`.
Bytes Take(int rate, int frames) {
  const std::vector<float> half(static_cast<std::size_t>(frames), 0.5f);
  return Encoded(Wavefile(rate), half.data(), half.data(), frames);
}

TEST(FileWriter, CommittedWriterWritesNoMore) {
  const std::string path = TestFolder() + "/once.wav";
  const Bytes bytes = Take(44100, 2);
  FileWriter writer;
  ASSERT_TRUE(writer.Create(path));
  ASSERT_TRUE(writer.Write(bytes.data(), bytes.size()));
  ASSERT_TRUE(writer.Commit());
  EXPECT_FALSE(writer.Write(bytes.data(), bytes.size()));
  EXPECT_FALSE(writer.Commit());
  EXPECT_FALSE(writer.Create(path));  // once per object
  writer.Abort();                     // nothing left to remove: the file stays
  EXPECT_EQ(wavebytes::Load(path), bytes);
}

TEST(FileWriter, NoFileNameWritesNothing) {
  const fs::path here = fs::current_path();
  const int before = EntryCount(here.string());
  const Bytes bytes = Take(44100, 1);
  FileWriter empty;
  EXPECT_FALSE(empty.Create(""));
  EXPECT_FALSE(empty.Write(bytes.data(), bytes.size()));
  EXPECT_FALSE(empty.Commit());
  FileWriter neverCreated;
  EXPECT_FALSE(neverCreated.Write(bytes.data(), bytes.size()));
  EXPECT_FALSE(neverCreated.Commit());
  EXPECT_EQ(EntryCount(here.string()), before);
}

TEST(FileWriter, MissingFolderWritesNothing) {
  const std::string folder = TestFolder();
  const std::string path = folder + "/no-such-folder/x.wav";
  FileWriter writer;
  EXPECT_FALSE(writer.Create(path));
  EXPECT_FALSE(writer.Commit());
  EXPECT_EQ(EntryCount(folder), 0);
}

class FileWriterReplace : public testing::Test {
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
  // The encoded bytes of the first `frames` frames of `from` and `other` at `rate`.
  static Bytes Frames(int rate, const std::vector<float>& from, const std::vector<float>& other, int frames) {
    return Encoded(Wavefile(rate), from.data(), other.data(), frames);
  }
  // Creates the temporary file of `writer` and writes the bytes of `frames`
  // frames into it; true when every byte was taken.
  bool Begin(FileWriter& writer, int rate, int frames) const {
    const Bytes bytes = Frames(rate, left, right, frames);
    return writer.Create(path) && writer.Write(bytes.data(), bytes.size());
  }
  std::string folder;
  std::string path;
  Bytes old;
  std::vector<float> left;
  std::vector<float> right;
};

TEST_F(FileWriterReplace, CommitReplacesTheOldFileWhole) {
  FileWriter writer;
  ASSERT_TRUE(Begin(writer, 44100, 1000));
  EXPECT_EQ(wavebytes::Load(path), old);  // in place only once committed
  EXPECT_EQ(EntryCount(folder), 2);       // the target and the temporary beside it
  ASSERT_TRUE(writer.Commit());
  const Bytes saved = wavebytes::Load(path);
  EXPECT_EQ(saved, Frames(44100, left, right, 1000));
  EXPECT_EQ(Word16(saved, 116 + 4 * 999), Reference(0.999f));
  EXPECT_EQ(EntryCount(folder), 1);
}

// Aborted at any point (created, part-written, written whole), the writer
// leaves the target as it was and no temporary file behind.
TEST_F(FileWriterReplace, AbortLeavesTheTargetAndNoTemporaryFile) {
  for (int frames : {-1, 0, 500, 1000}) {
    SCOPED_TRACE(frames);
    FileWriter writer;
    if (frames < 0) {
      ASSERT_TRUE(writer.Create(path));
    } else {
      ASSERT_TRUE(Begin(writer, 44100, frames));
    }
    EXPECT_EQ(EntryCount(folder), 2);
    writer.Abort();
    EXPECT_EQ(wavebytes::Load(path), old);
    EXPECT_EQ(EntryCount(folder), 1);
    EXPECT_FALSE(writer.Commit());  // nothing left to commit
    EXPECT_EQ(wavebytes::Load(path), old);
  }
}

TEST_F(FileWriterReplace, SaveOntoTheFileJustLoaded) {
  {
    LoadedWave reader;
    ASSERT_EQ(reader.Open(path.c_str()), WaveResult::Ok);
  }
  FileWriter writer;
  ASSERT_TRUE(Begin(writer, 44100, 1000));
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(wavebytes::Load(path).size(), 116u + 4000u);
  EXPECT_EQ(EntryCount(folder), 1);
}

TEST_F(FileWriterReplace, WriterDestroyedBeforeCommitLeavesTheOldFile) {
  {
    FileWriter writer;
    ASSERT_TRUE(Begin(writer, 44100, 1000));
  }
  EXPECT_EQ(wavebytes::Load(path), old);
  EXPECT_EQ(EntryCount(folder), 1);
}

TEST_F(FileWriterReplace, SavesAtTheSameTimeDoNotMix) {
  const Bytes firstBytes = Frames(44100, left, right, 1000);
  const Bytes secondBytes = Frames(48000, right, left, 500);
  FileWriter first;
  FileWriter second;
  ASSERT_TRUE(first.Create(path));
  ASSERT_TRUE(first.Write(firstBytes.data(), 600));
  ASSERT_TRUE(second.Create(path));
  ASSERT_TRUE(second.Write(secondBytes.data(), secondBytes.size()));
  ASSERT_TRUE(first.Write(firstBytes.data() + 600, firstBytes.size() - 600));
  ASSERT_TRUE(first.Commit());
  ASSERT_TRUE(second.Commit());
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
  const Bytes bytes = Encoded(Wavefile(44100), left.data(), right.data(), static_cast<int>(left.size()));
  FileWriter writer;
  const bool created = writer.Create(path);
  const bool written = writer.Write(bytes.data(), bytes.size());
  const bool committed = writer.Commit();
  std::_Exit(!created && !written && !committed ? 0 : 1);
}
#endif

TEST_F(FileWriterReplace, UnwritableFolderLeavesTheOldFile) {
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
  FileWriter writer;
  EXPECT_FALSE(Begin(writer, 44100, 1000));
  EXPECT_FALSE(writer.Commit());
#endif
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(wavebytes::Load(path), old);
  EXPECT_EQ(EntryCount(folder), 1);
}

// The target cannot be replaced (a folder of that name): the save fails at
// the last step and leaves no temporary file.
TEST_F(FileWriterReplace, TargetThatCannotBeReplaced) {
  const std::string target = folder + "/taken";
  fs::create_directories(target + "/inside");
  const Bytes bytes = Frames(44100, left, right, 1000);
  FileWriter writer;
  ASSERT_TRUE(writer.Create(target));
  ASSERT_TRUE(writer.Write(bytes.data(), bytes.size()));
  EXPECT_FALSE(writer.Commit());
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
  EXPECT_EQ(EntryCount(folder), 2);
  EXPECT_EQ(wavebytes::Load(path), old);
}

#if defined(__linux__)
// A target that is not a regular file (a named pipe here) is not replaced:
// the save fails at the last step and leaves no temporary file.
TEST_F(FileWriterReplace, TargetThatIsNotARegularFile) {
  const std::string pipe = folder + "/pipe.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const Bytes bytes = Frames(44100, left, right, 1000);
  FileWriter writer;
  ASSERT_TRUE(writer.Create(pipe));
  ASSERT_TRUE(writer.Write(bytes.data(), bytes.size()));
  EXPECT_FALSE(writer.Commit());
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_EQ(EntryCount(folder), 2);
}
#endif

#if defined(__linux__)
// A save killed part-way leaves its temporary file; the next save of the same
// target removes it. A save still running in another process keeps its own.
TEST_F(FileWriterReplace, KilledSavesLeaveNothingBehindTheNextSave) {
  for (int kill = 0; kill < 3; ++kill) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileWriter writer;
      const bool written = Begin(writer, 44100, 1000);
      std::_Exit(written ? 0 : 1);  // killed: no destructor runs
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
    FileWriter writer;
    const bool written = Begin(writer, 48000, 500);
    char go = 0;
    const bool told = write(toParent[1], "w", 1) == 1 && read(toChild[0], &go, 1) == 1;
    std::_Exit(written && told && writer.Commit() ? 0 : 1);
  }
  char ready = 0;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  {
    FileWriter writer;
    ASSERT_TRUE(Begin(writer, 44100, 1000));
    ASSERT_TRUE(writer.Commit());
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

// Runs in a child process: writes `bytes` in pieces of 64 KiB under a file
// size limit of 100000 bytes and exits with 0 when the writer reported the
// loss (a write answered false, and so did the commit).
[[noreturn]] void SaveUnderSizeLimit(const std::string& path, const Bytes& bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {100000, 100000};
  setrlimit(RLIMIT_FSIZE, &limit);
  FileWriter writer;
  if (!writer.Create(path)) std::_Exit(2);
  bool refused = false;
  for (std::size_t at = 0; at < bytes.size(); at += 65536) {
    refused = !writer.Write(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at)) || refused;
  }
  const bool committed = writer.Commit();
  std::_Exit(refused && !committed ? 0 : 1);
}

// The file system refuses bytes part-way (here: a file size limit, as on a
// full disk): the writer reports it, the old file stays and no temporary
// file is left.
TEST_F(FileWriterReplace, WriteRefusedPartWayFailsAndLeavesTheOldFile) {
  const std::vector<float> many(200000, 0.25f);
  EXPECT_EXIT(SaveUnderSizeLimit(path, Frames(44100, many, many, 200000)), testing::ExitedWithCode(0), "");
  EXPECT_EQ(wavebytes::Load(path), old);
  EXPECT_EQ(EntryCount(folder), 1);
}
#endif

}  // namespace
