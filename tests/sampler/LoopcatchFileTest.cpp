// Loading and saving sample files: "File Name" loads at once, "Reload" and
// "Save" work on their own threads, and the loaded points stay inside the
// recording.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "LoopcatchRig.h"
#include "LoopcatchSignals.h"
#include "WavefileBytes.h"

namespace loopcatch {
namespace {

using wavebytes::Bytes;
using wavebytes::Word32;

modhost::InstanceSetup InFolder() {
  modhost::InstanceSetup setup = Blocks(64);
  setup.fileFolder = testpaths::Scratch();
  return setup;
}

std::string PathOf(const std::string& name) { return testpaths::Scratch() + "/" + name; }

// Waits for a save while the instance runs, as a host would: the file
// appears complete once the worker has written it. The size is looked at
// until it is right, then the file is read until it reads whole: on Windows a
// file just put in place can refuse an opening for a moment (the system still
// holds it from the replacement), and the size alone does not say the file
// can be read yet. Gives up after 30 s of the clock, not a count of sleeps:
// on a loaded machine (or under wine) a sleep can last far longer than asked.
Bytes AwaitSaved(Rig& rig, const std::string& path, size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Bytes file;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) == bytes && !error) {
      file = wavebytes::Load(path);
      if (file.size() == bytes) return file;
    }
    rig.Run(64);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return wavebytes::Load(path);
}

// Loads `name` through "File Name", then holds the gate for `frames` frames;
// answers the frame at which the gate went high.
int64_t LoadAndPlay(Rig& rig, const char* name, int64_t frames) {
  rig.Host().SetText(kPinFileName, name);
  rig.Run(64);
  rig.Set(kPinGate, 1.0f);
  const int64_t g = rig.Frames();
  rig.Run(frames);
  return g;
}

// A one-channel 16-bit WAVE file without a "smpl" chunk.
Bytes PlainWave(const std::vector<int16_t>& samples) {
  return wavebytes::Riff(
      {wavebytes::Chunk("fmt ", wavebytes::Pcm16(1)), wavebytes::Chunk("data", wavebytes::Samples(samples))});
}

// `frames` frames of a wave of +-0.25 as 16-bit samples: +-8192 (0.25 x
// 32767, rounded).
std::vector<int16_t> SixteenBit(float (*wave)(int64_t), int64_t frames) {
  std::vector<int16_t> samples;
  for (int64_t n = 0; n < frames; ++n) samples.push_back(wave(n) > 0 ? 8192 : -8192);
  return samples;
}

class LoopcatchFiles : public ::testing::Test {
 protected:
  modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};
};

TEST_F(LoopcatchFiles, ASavedOneChannelTakeOf1000FramesHolds999) {
  std::remove(PathOf("lc_1000.wav").c_str());
  Rig rig(library, false, InFolder());
  rig.Host().SetText(kPinFileName, "lc_1000.wav");  // missing: nothing loads
  RecordTake(rig, 1000, Square);
  rig.Enum(kPinSave, 1);
  rig.Run(64);
  const Bytes file = AwaitSaved(rig, PathOf("lc_1000.wav"), 116 + 4 * 999);
  ASSERT_EQ(file.size(), 116u + 4 * 999);
  EXPECT_EQ(Word32(file, 4), 108u + 4 * 999);     // RIFF size
  EXPECT_EQ(Word32(file, 112), 4u * 999);         // data size
  EXPECT_EQ(Word32(file, 84), 0u);                // Loop On, forwards
  EXPECT_EQ(Word32(file, 88), 0u);                // loop start
  EXPECT_EQ(Word32(file, 92), 999u);              // end
  EXPECT_EQ(Word32(file, 104), 0u);               // start point
  EXPECT_EQ(wavebytes::Word16(file, 116), 8192);  // 0.25 x 32767, rounded
}

TEST_F(LoopcatchFiles, SavingAndLoadingBackRestoresTheTakeAndItsPoints) {
  std::remove(PathOf("lc_points.wav").c_str());
  {
    Rig rig(library, false, InFolder());
    rig.Volts(kPinCrossfade, 0.0f);
    rig.Host().SetText(kPinFileName, "lc_points.wav");
    RecordTake(rig, 5001, Square);  // points after the restart's snap: 0 / 1100 / 4999
    rig.Set(kPinGate, 1.0f);
    rig.Run(64);
    rig.Enum(kPinSave, 1);
    rig.Run(64);
    AwaitSaved(rig, PathOf("lc_points.wav"), 116 + 4 * 5000);
  }
  // A new instance (the old one is gone, so this one leads) loads the file:
  // with Edit Off the file's points hold whatever the point inputs say.
  Rig rig(library, false, InFolder());
  rig.Volts(kPinCrossfade, 0.0f);
  rig.Volts(kPinLoopPoint, 7.0f);
  const int64_t g = LoadAndPlay(rig, "lc_points.wav", 9000);
  EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, g), 5000 * 0.0001f);
  double pos = 0.0;
  for (int64_t j = 0; j < 9000; ++j) {
    ASSERT_EQ(rig.Out(kPinOutputL, g + j), Square(static_cast<int64_t>(pos))) << j;
    pos = pos >= 4999.0 ? pos - 4999.0 + 1100.0 : pos + 1.0;
  }
}

TEST_F(LoopcatchFiles, AFileWithoutSamplerChunkPlaysAllItsFramesFromTheStart) {
  ASSERT_TRUE(wavebytes::Save(PathOf("lc_plain.wav"), PlainWave(SixteenBit(Square, 3000))));
  Rig rig(library, true, InFolder());
  rig.Volts(kPinCrossfade, 0.0f);
  const int64_t g = LoadAndPlay(rig, "lc_plain.wav", 7000);
  // Start 0, loop 0, end 3000 (the frames loaded); one channel fills both.
  double pos = 0.0;
  for (int64_t j = 0; j < 7000; ++j) {
    const float expected = pos < 3000.0 ? Square(static_cast<int64_t>(pos)) : 0.0f;
    ASSERT_EQ(rig.Out(kPinOutputL, g + j), expected) << j;
    ASSERT_EQ(rig.Out(kPinOutputR, g + j), expected) << j;
    pos = pos >= 3000.0 ? pos - 3000.0 : pos + 1.0;
  }
}

// Points from a file over 3000 frames. Those that cannot play (no loop left
// before the end once limited to the frames, or a start after the end) give
// way to the whole take; the others play as the file says, limited to the
// frames: this module's files (end = the frame count) and other tools'
// (end = the last frame) among them.
TEST_F(LoopcatchFiles, FilePointsThatCannotPlayFallBackToTheWholeTake) {
  struct Case {
    int32_t start;
    uint32_t loopStart;
    uint32_t loopEnd;
    double playStart, playLoop, playEnd;  // frames
  };
  const Case cases[] = {
      {0, 5000, 6000, 0, 0, 3000},           // a loop past the data
      {0, 2000, 1000, 0, 0, 3000},           // loop start after its end
      {0, 1000, 1000, 0, 0, 3000},           // an empty loop
      {0, 3000, 9000, 0, 0, 3000},           // nothing left to loop once limited
      {2500, 100, 2000, 0, 0, 3000},         // a start after the end
      {500, 1000, 3000, 500, 1000, 3000},    // as this module writes them
      {0, 1000, 2999, 0, 1000, 2999},        // as other tools write them
      {0, 1000, 9000, 0, 1000, 3000},        // an end past the data, limited
      {1500, 1000, 2999, 1500, 1000, 2999},  // a start inside the loop
  };
  for (const Case& c : cases) {
    const Bytes file =
        wavebytes::Riff({wavebytes::Chunk("fmt ", wavebytes::Pcm16(1)),
                         wavebytes::Chunk("smpl", wavebytes::Smpl({{0, c.loopStart, c.loopEnd}},
                                                                  {static_cast<uint32_t>(c.start)})),
                         wavebytes::Chunk("data", wavebytes::Samples(SixteenBit(Square, 3000)))});
    ASSERT_TRUE(wavebytes::Save(PathOf("lc_points_odd.wav"), file));
    Rig rig(library, false, InFolder());
    rig.Volts(kPinCrossfade, 0.0f);
    const int64_t g = LoadAndPlay(rig, "lc_points_odd.wav", 7000);
    double pos = c.playStart;
    for (int64_t j = 0; j < 7000; ++j) {
      const float expected = pos < 3000.0 ? Square(static_cast<int64_t>(pos)) : 0.0f;
      ASSERT_EQ(rig.Out(kPinOutputL, g + j), expected)
          << c.start << " " << c.loopStart << " " << c.loopEnd << ", frame " << j;
      pos = pos >= c.playEnd ? pos - c.playEnd + c.playLoop : pos + 1.0;
    }
  }
}

TEST_F(LoopcatchFiles, ATakeAfterALoadPlaysWhollyWithEditOffAndByThePointsWithEditOn) {
  ASSERT_TRUE(wavebytes::Save(PathOf("lc_before_take.wav"), PlainWave(std::vector<int16_t>(3000, 100))));
  for (int32_t edit : {0, 1}) {
    Rig rig(library, false, InFolder());
    rig.Volts(kPinCrossfade, 0.0f);
    rig.Host().SetText(kPinFileName, "lc_before_take.wav");  // a Wavefile is held
    rig.Enum(kPinEdit, edit);
    RecordTake(rig, 5001, Square);
    rig.Set(kPinGate, 1.0f);
    const int64_t g = rig.Frames();
    rig.Run(11000);
    // Edit Off: start 0, loop 0, end 5000 as the take set them, not snapped.
    // Edit On: the point inputs, snapped: 0 / 1100 / 4999.
    const double loop = edit == 0 ? 0.0 : 1100.0;
    const double end = edit == 0 ? 5000.0 : 4999.0;
    double pos = 0.0;
    for (int64_t j = 0; j < 11000; ++j) {
      ASSERT_EQ(rig.Out(kPinOutputL, g + j), Square(static_cast<int64_t>(pos))) << edit << " " << j;
      pos = pos >= end ? pos - end + loop : pos + 1.0;
    }
  }
}

TEST_F(LoopcatchFiles, AFollowerLeavesFilesAlone) {
  ASSERT_TRUE(wavebytes::Save(PathOf("lc_follower_load.wav"), PlainWave(SixteenBit(Square, 4000))));
  std::remove(PathOf("lc_follower_save.wav").c_str());
  Rig owner(library, false, InFolder());
  Rig follower(library, false, InFolder());
  follower.Host().SetText(kPinFileName, "lc_follower_load.wav");
  follower.Set(kPinGate, 1.0f);
  Lockstep({&owner, &follower}, 2000);
  follower.Host().SetText(kPinFileName, "lc_follower_save.wav");
  follower.Enum(kPinSave, 1);
  follower.Enum(kPinReload, 1);
  Lockstep({&owner, &follower}, 2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Lockstep({&owner, &follower}, 2000);
  for (float v : follower.Out(kPinOutputL)) ASSERT_EQ(v, 0.0f);
  EXPECT_TRUE(wavebytes::Load(PathOf("lc_follower_save.wav")).empty());
}

TEST_F(LoopcatchFiles, AMissingFileLeavesTheRecordingPlaying) {
  Rig rig(library, false, InFolder());
  rig.Volts(kPinCrossfade, 0.0f);
  RecordTake(rig, 5001, Square);
  rig.Set(kPinGate, 1.0f);
  rig.Run(100);
  rig.Host().SetText(kPinFileName, "lc_no_such_file.wav");
  const int64_t after = rig.Frames();
  rig.Run(100);
  for (int64_t j = after; j < after + 100; ++j) {
    ASSERT_EQ(rig.Out(kPinOutputL, j), Square(j - after + 100)) << j;
  }
}

TEST_F(LoopcatchFiles, ReloadOnItsThreadTakesTheFilesPointsUnlessEditIsOn) {
  auto inverted = [](int64_t n) { return -Square(n); };
  for (int32_t edit : {0, 1}) {
    ASSERT_TRUE(wavebytes::Save(PathOf("lc_reload.wav"), PlainWave(SixteenBit(Square, 6000))));
    Rig rig(library, false, InFolder());
    rig.Volts(kPinCrossfade, 0.0f);
    rig.Host().SetText(kPinFileName, "lc_reload.wav");
    rig.Run(64);
    // The file changes on disk; "Reload" reads it again in the background.
    ASSERT_TRUE(wavebytes::Save(PathOf("lc_reload.wav"), PlainWave(SixteenBit(inverted, 7000))));
    rig.Enum(kPinEdit, edit);
    rig.Volts(kPinLoopPoint, 5.0f);  // followed only with Edit On
    rig.Enum(kPinReload, 1);
    rig.Run(64);
    // The worker's result arrives at a later block.
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      rig.Run(64);
    }
    rig.Set(kPinGate, 1.0f);
    const int64_t g = rig.Frames();
    rig.Run(15000);
    EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, g), 7000 * 0.0001f);
    // Edit Off: the file's points 0 / 0 / 7000. Edit On: the inputs, loop
    // 0.5 x 7001 = 3500.5 snapped forward to 3550, end 7000 (a zero past
    // the take).
    const double loop = edit == 0 ? 0.0 : 3550.0;
    double pos = 0.0;
    for (int64_t j = 0; j < 15000; ++j) {
      const float expected = pos < 7000.0 ? inverted(static_cast<int64_t>(pos)) : 0.0f;
      ASSERT_EQ(rig.Out(kPinOutputL, g + j), expected) << edit << " " << j;
      pos = pos >= 7000.0 ? pos - 7000.0 + loop : pos + 1.0;
    }
  }
}

TEST_F(LoopcatchFiles, OverlappingSavesAndReloadsAndAnEarlyDestructionAreSafe) {
  for (int round = 0; round < 5; ++round) {
    Rig rig(library, true, InFolder());
    rig.Host().SetText(kPinFileName, "lc_overlap.wav");
    RecordTake(rig, 20000, Square);
    for (int i = 0; i < 6; ++i) {
      rig.Enum(kPinSave, 1);
      rig.Enum(kPinReload, 1);
      rig.Run(64);
      rig.Enum(kPinSave, 0);
      rig.Enum(kPinReload, 0);
      rig.Float(kPinMaxSampleMs, 500.0f + 100.0f * i);
      rig.Run(64);
    }
  }
}

// The host may run a follower on another thread: it keeps playing while the
// owner plays and its saves and reloads run on workers, and the owner is
// closed with workers still running (the tsan build checks the hand-overs).
TEST_F(LoopcatchFiles, ReloadsAndSavesHammeredWhileAFollowerPlaysOnAnotherThread) {
  auto owner = std::make_unique<Rig>(library, true, InFolder());
  Rig follower(library, true, InFolder());
  owner->Host().SetText(kPinFileName, "lc_hammer.wav");
  RecordTake(*owner, 30000, Square);
  owner->Enum(kPinSave, 1);
  owner->Run(64);
  owner->Enum(kPinSave, 0);
  AwaitSaved(*owner, PathOf("lc_hammer.wav"), 116 + 4 * 30000);
  follower.Run(128);
  follower.Set(kPinGate, 1.0f);
  follower.Volts(kPinPitch, 6.0f);
  owner->Set(kPinGate, 1.0f);
  std::atomic<bool> stop{false};
  std::thread playing([&] {
    while (!stop.load()) follower.Run(128);
  });
  for (int i = 0; i < 20; ++i) {
    owner->Enum(i % 2 == 0 ? kPinReload : kPinSave, 1);
    owner->Run(128);
    owner->Enum(i % 2 == 0 ? kPinReload : kPinSave, 0);
    owner->Run(128 * 3);
  }
  owner->Enum(kPinReload, 1);
  owner->Enum(kPinSave, 1);
  owner->Run(64);
  owner.reset();
  stop = true;
  playing.join();
  size_t sounding = 0;
  for (float v : follower.Out(kPinOutputL)) {
    ASSERT_TRUE(std::isfinite(v));
    if (v != 0.0f) ++sounding;
  }
  EXPECT_GT(sounding, 0u);  // it did play the owner's take meanwhile
}

// A module closed right after "Save" ends only once its save is written, so a
// host may unload the library at once and the take is not lost.
TEST_F(LoopcatchFiles, ClosingWaitsForASaveInProgress) {
  const std::string path = PathOf("lc_close_save.wav");
  std::remove(path.c_str());
  constexpr int64_t kFrames = 200000;
  {
    Rig rig(library, false, InFolder());
    rig.Host().SetText(kPinFileName, "lc_close_save.wav");
    RecordTake(rig, kFrames, Square);
    rig.Enum(kPinSave, 1);
    rig.Run(64);
  }
  // One channel keeps one frame fewer than it recorded.
  const Bytes b = wavebytes::Load(path);
  ASSERT_EQ(b.size(), 116u + 4u * (kFrames - 1));
  EXPECT_EQ(Word32(b, 112), 4u * (kFrames - 1));
}

// Saves to different files all land, whichever finishes first: a long take
// to one file, then a short take to another.
TEST_F(LoopcatchFiles, SavesToDifferentFilesAllLand) {
  const std::string a = PathOf("lc_order_a.wav");
  const std::string b = PathOf("lc_order_b.wav");
  std::remove(a.c_str());
  std::remove(b.c_str());
  Rig rig(library, false, InFolder());
  rig.Float(kPinMaxSampleMs, 60000.0f);
  rig.Host().SetText(kPinFileName, "lc_order_a.wav");
  constexpr int64_t kLong = 2000000;
  RecordTake(rig, kLong, Square);
  rig.Enum(kPinSave, 1);
  rig.Run(64);
  rig.Enum(kPinSave, 0);
  rig.Host().SetText(kPinFileName, "lc_order_b.wav");  // missing: nothing loads
  RecordTake(rig, 3000, [](int64_t n) { return -Square(n); });
  rig.Enum(kPinSave, 1);
  rig.Run(64);
  // One channel keeps one frame fewer than it recorded.
  const Bytes second = AwaitSaved(rig, b, 116 + 4 * 2999);
  const Bytes first = AwaitSaved(rig, a, 116 + 4 * (kLong - 1));
  ASSERT_EQ(first.size(), 116u + 4 * (kLong - 1));
  ASSERT_EQ(second.size(), 116u + 4 * 2999);
  EXPECT_EQ(wavebytes::Word16(first, 116), 8192);
  EXPECT_EQ(wavebytes::Word16(second, 116), -8192);
}

// "Save" pressed while a take is being recorded saves that take once it ends.
TEST_F(LoopcatchFiles, ASavePressedDuringATakeSavesThatTakeWhenItEnds) {
  const std::string path = PathOf("lc_mid_take.wav");
  std::remove(path.c_str());
  Rig rig(library, false, InFolder());
  rig.Host().SetText(kPinFileName, "lc_mid_take.wav");
  RecordTake(rig, 5001, Square);
  rig.Enum(kPinSave, 1);
  rig.Run(64);
  rig.Enum(kPinSave, 0);
  ASSERT_EQ(AwaitSaved(rig, path, 116 + 4 * 5000).size(), 116u + 4 * 5000);
  // A second take, with "Save" pressed in its middle.
  int calls = 0;
  auto run = [&rig, &calls](int64_t n) {
    if (++calls == 2) {  // the take: "Save" arrives after 3000 of its frames
      rig.Run(3000);
      rig.Enum(kPinSave, 1);
      rig.Run(n - 3000);
      rig.Enum(kPinSave, 0);
    } else {
      rig.Run(n);
    }
  };
  HoldRecord(run, rig, 64, 8001, [](int64_t n) { return -Square(n); });
  rig.Run(64);
  const Bytes b = AwaitSaved(rig, path, 116 + 4 * 8000);
  ASSERT_EQ(b.size(), 116u + 4 * 8000);
  EXPECT_EQ(wavebytes::Word16(b, 116), -8192);
  EXPECT_EQ(wavebytes::Word16(b, 116 + 4 * 7999), 8192);  // frame 7999: -Square = +0.25
}

// A save with nothing to save writes no file and leaves the old one alone.
TEST_F(LoopcatchFiles, ASaveOfNoFramesLeavesTheOldFile) {
  const std::string path = PathOf("lc_nothing.wav");
  for (const int64_t take : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(take);
    std::remove(path.c_str());
    Rig rig(library, false, InFolder());
    rig.Host().SetText(kPinFileName, "lc_nothing.wav");  // missing: nothing loads
    rig.Run(64);
    if (take > 0) RecordTake(rig, take, Square);  // one frame: a take of 0 frames
    const Bytes old = PlainWave(SixteenBit(Square, 3000));
    ASSERT_TRUE(wavebytes::Save(path, old));
    rig.Enum(kPinSave, 1);
    rig.Run(64);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rig.Run(64);
    EXPECT_EQ(wavebytes::Load(path), old);
  }
}

// What is saved is the take as it was when "Save" turned On, even when a new
// take or an overdub writes into the buffers right after.
TEST_F(LoopcatchFiles, ASaveKeepsTheTakeAsItWasWhenSaveTurnedOn) {
  constexpr int64_t kFrames = 300000;
  for (const int32_t overdub : {0, 1}) {
    SCOPED_TRACE(overdub);
    const std::string path = PathOf("lc_snapshot.wav");
    std::remove(path.c_str());
    Rig rig(library, true, InFolder());
    rig.Float(kPinMaxSampleMs, 10000.0f);
    rig.Host().SetText(kPinFileName, "lc_snapshot.wav");
    RecordTake(rig, kFrames, Square, 64, [](int64_t n) { return -Square(n); });
    rig.Enum(kPinRecMode, overdub);
    rig.Set(kPinGate, 1.0f);
    rig.Enum(kPinSave, 1);
    rig.Run(64);
    rig.Enum(kPinSave, 0);
    rig.Feed(kPinInputL, [](uint32_t) { return 0.125f; });
    rig.Feed(kPinInputR, [](uint32_t) { return 0.125f; });
    rig.Set(kPinRecord, 1.0f);
    rig.Run(20000);
    rig.Set(kPinRecord, 0.0f);
    const Bytes b = AwaitSaved(rig, path, 116 + 4 * kFrames);
    ASSERT_EQ(b.size(), 116u + 4 * kFrames);
    for (int64_t n = 0; n < kFrames; ++n) {
      const int16_t l = Square(n) > 0 ? 8192 : -8192;
      ASSERT_EQ(wavebytes::Word16(b, 116 + 4 * n), l) << n;
      ASSERT_EQ(wavebytes::Word16(b, 118 + 4 * n), -l) << n;
    }
  }
}

#if defined(__linux__)
// A "File Name" naming a named pipe (or anything else that is not a regular
// file) is refused at once; the host's thread is never held up.
TEST_F(LoopcatchFiles, AFileNameThatIsNotARegularFileIsRefusedAtOnce) {
  const std::string pipe = PathOf("lc_pipe.wav");
  std::remove(pipe.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Rig rig(library, false, InFolder());
  rig.Volts(kPinCrossfade, 0.0f);
  RecordTake(rig, 5001, Square);
  rig.Set(kPinGate, 1.0f);
  rig.Run(64);
  rig.Host().SetText(kPinFileName, "lc_pipe.wav");
  std::atomic<bool> done{false};
  std::thread block([&] {
    rig.Run(64);
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done.load()) << "the block with the File Name change blocked";
  if (!done) {
    const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  block.join();
  // The take plays on.
  EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, rig.Frames() - 1), 5000 * 0.0001f);
  std::remove(pipe.c_str());
}
#endif

}  // namespace
}  // namespace loopcatch
