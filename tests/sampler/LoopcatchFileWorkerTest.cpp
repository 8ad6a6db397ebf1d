// The owner's file worker under pressure, through the host: bursts of saves
// to different files, a save that lands while no block runs, a save pressed
// during a take that the closing of the instance ends, storms of reloads, and
// File Names too long for the module's path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "LoopcatchRig.h"
#include "LoopcatchSignals.h"
#include "WavefileBytes.h"

namespace loopcatch {
namespace {

using wavebytes::Bytes;

modhost::InstanceSetup InFolder(const std::string& folder) {
  modhost::InstanceSetup setup = Blocks(64);
  setup.fileFolder = folder;
  return setup;
}

// A one-channel 16-bit file without a "smpl" chunk: 44 header bytes, 2 per frame.
Bytes PlainWave(int64_t frames, int16_t value) {
  return wavebytes::Riff({wavebytes::Chunk("fmt ", wavebytes::Pcm16(1)),
                          wavebytes::Chunk("data", wavebytes::Samples(std::vector<int16_t>(frames, value)))});
}

size_t SizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<size_t>(size);
}

// Waits (30 s of the clock at most) until every file of `paths` has `bytes`
// bytes, running `run` between looks; answers how many have.
size_t AwaitSizes(const std::vector<std::string>& paths, size_t bytes, const std::function<void()>& run) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t landed = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    landed = 0;
    for (const std::string& path : paths) landed += SizeOf(path) == bytes ? 1 : 0;
    if (landed == paths.size()) break;
    run();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return landed;
}

// Waits (30 s of the clock at most) until `path` reads whole with `bytes`
// bytes and answers what it read. The size alone is not enough: on Windows
// a file just put in place, or being replaced by a later save, can refuse an
// opening for a moment.
Bytes AwaitWhole(const std::string& path, size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Bytes file = wavebytes::Load(path);
  while (file.size() != bytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    file = wavebytes::Load(path);
  }
  return file;
}

class LoopcatchFileWorker : public ::testing::Test {
 protected:
  modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};
};

// "Save" pressed for 40 different files in a row: every file lands with the
// take, whether a take is being recorded meanwhile (each save then waits for
// it to end) or the take changes between the saves (each file holds one of
// the takes, all of one length).
TEST_F(LoopcatchFileWorker, SavesToFortyDifferentFilesAllLand) {
  constexpr int kFiles = 40;
  constexpr int64_t kTake = 20001;  // one channel keeps one frame fewer
  for (const bool duringTake : {true, false}) {
    SCOPED_TRACE(duringTake ? "during a take" : "the take changing between saves");
    const std::string folder = testpaths::FreshFolder(duringTake ? "burst_take" : "burst_changing");
    Rig rig(library, false, InFolder(folder));
    rig.Float(kPinMaxSampleMs, 10000.0f);
    rig.Enum(kPinAutoRec, 0);
    RecordTake(rig, kTake, Square);
    std::vector<std::string> paths;
    if (duringTake) {
      rig.Feed(kPinInputL, [](uint32_t t) { return Square(t); });
      rig.Set(kPinRecord, 1.0f);
      rig.Run(64);
    }
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "burst_" + std::to_string(i) + ".wav";  // missing: nothing loads
      paths.push_back(folder + "/" + name);
      rig.Host().SetText(kPinFileName, name);
      rig.Enum(kPinSave, 1);
      rig.Run(64);
      rig.Enum(kPinSave, 0);
      rig.Run(64);
      if (!duringTake) RecordTake(rig, kTake, i % 2 == 0 ? Noise : Square);
    }
    int64_t take = kTake - 1;
    if (duringTake) {
      // The take records 64 frames, 40 x 128 and 64 more, and ends.
      rig.Run(64);
      rig.Set(kPinRecord, 0.0f);
      rig.Run(64);
      take = 64 + kFiles * 128 + 64 - 1;
    }
    const size_t bytes = 116 + 4 * static_cast<size_t>(take);
    EXPECT_EQ(AwaitSizes(paths, bytes, [&rig] { rig.Run(64); }), paths.size());
    for (const std::string& path : paths) EXPECT_EQ(SizeOf(path), bytes) << path;
  }
}

// A save lands while no block runs: the snapshot kept ready is too small for
// the new buffers of "Max Sample ms", and the host stops running blocks right
// after three saves to wait for the file.
TEST_F(LoopcatchFileWorker, ASaveLandsWithoutMoreBlocks) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = testpaths::FreshFolder("no_blocks");
    const std::string path = folder + "/take.wav";
    constexpr int64_t kFrames = 50000;
    ASSERT_TRUE(wavebytes::Save(path, PlainWave(kFrames, 4096)));
    Rig rig(library, false, InFolder(folder));
    rig.Float(kPinMaxSampleMs, 60000.0f);
    rig.Host().SetText(kPinFileName, "take.wav");
    rig.Run(64);
    for (int save = 0; save < 3; ++save) {
      rig.Enum(kPinSave, 1);
      rig.Run(64);
      rig.Enum(kPinSave, 0);
      rig.Run(8820);  // 0.2 s
    }
    // Saved with the points and both channels: 116 header bytes, 4 per frame.
    const Bytes saved = AwaitWhole(path, 116 + 4 * kFrames);
    ASSERT_EQ(saved.size(), 116u + 4 * kFrames);
    EXPECT_EQ(wavebytes::Word16(saved, 116), 4096);
    EXPECT_EQ(wavebytes::Word16(saved, 116 + 4 * (kFrames - 1) + 2), 4096);
  }
}

// "Save" pressed during a take saves what was recorded when the instance
// closes before the take ends.
TEST_F(LoopcatchFileWorker, ASavePressedDuringATakeLandsWhenTheInstanceClosesFirst) {
  for (const bool stereo : {false, true}) {
    SCOPED_TRACE(stereo);
    const std::string folder = testpaths::FreshFolder("closing_take");
    const std::string path = folder + "/mid_take.wav";
    int64_t recorded = 0;
    {
      Rig rig(library, stereo, InFolder(folder));
      rig.Enum(kPinAutoRec, 0);
      rig.Host().SetText(kPinFileName, "mid_take.wav");  // missing: nothing loads
      rig.Run(64);
      const uint32_t first = rig.Clock();
      rig.Feed(kPinInputL, [first](uint32_t t) { return Square(t - first); });
      rig.Feed(kPinInputR, [first](uint32_t t) { return -Square(t - first); });
      rig.Set(kPinRecord, 1.0f);
      rig.Run(3000);
      rig.Enum(kPinSave, 1);
      rig.Run(2000);
      recorded = 5000;
    }
    const Bytes saved = wavebytes::Load(path);
    ASSERT_GE(saved.size(), 116u + 4 * (recorded - 1));
    ASSERT_LE(saved.size(), 116u + 4 * recorded);
    EXPECT_EQ(wavebytes::Word16(saved, 116), 8192);  // the take's first frame: 0.25
    EXPECT_EQ(wavebytes::Word16(saved, 116 + 4 * 2999), Square(2999) > 0 ? 8192 : -8192);
  }
}

#if defined(__linux__)
size_t Threads() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    n += entry.exists() ? 1 : 0;
  return n;
}

// 2000 "Reload"s 64 frames apart start no thread of their own: the owner's
// file worker loads, a reload asked for while one waits replaces it, and the
// last one's file is what plays afterwards.
TEST_F(LoopcatchFileWorker, AReloadStormStartsNoThreadsAndTheLastReloadWins) {
  const std::string folder = testpaths::FreshFolder("reload_storm");
  ASSERT_TRUE(wavebytes::Save(folder + "/storm.wav", PlainWave(20000, 1000)));
  Rig rig(library, false, InFolder(folder));
  rig.Volts(kPinCrossfade, 0.0f);
  rig.Host().SetText(kPinFileName, "storm.wav");
  rig.Run(64);
  const size_t before = Threads();
  size_t most = before;
  for (int i = 0; i < 2000; ++i) {
    if (i == 1990) {
      ASSERT_TRUE(wavebytes::Save(folder + "/storm.wav", PlainWave(30000, -2000)));
    }
    rig.Enum(kPinReload, 1);
    rig.Run(32);
    rig.Enum(kPinReload, 0);
    rig.Run(32);
    const size_t now = Threads();
    if (now > most) most = now;
  }
  EXPECT_LE(most, before) << "threads started by reloads";
  // The last file arrives: 30000 frames of -2000.
  rig.Set(kPinGate, 1.0f);
  const float last = -2000.0f / 32768.0f;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && rig.Out(kPinOutputL, rig.Frames() - 1) != last) {
    rig.Run(64);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rig.Out(kPinOutputL, rig.Frames() - 1), last);
  EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, rig.Frames() - 1), 30000 * 0.0001f);
}

// A "File Name" whose path does not fit the module's 300 bytes is refused:
// nothing loads from the cut path, and "Save" writes nowhere, not to the cut
// path (a file named after the first letters of the name, in its folder).
TEST_F(LoopcatchFileWorker, AFileNameTooLongForThePathIsRefused) {
  const std::string folder = testpaths::FreshFolder("long_path");
  const std::string sub = std::string(200, 'd');
  std::filesystem::create_directories(folder + "/" + sub);
  const std::string relative = sub + "/" + std::string(180, 'e') + ".wav";
  const std::string full = folder + "/" + relative;
  ASSERT_GT(full.size(), 299u);
  const std::string cut = full.substr(0, 299);
  ASSERT_TRUE(wavebytes::Save(full, PlainWave(3000, 1000)));
  ASSERT_TRUE(wavebytes::Save(cut, PlainWave(4000, 2000)));  // what a cut path would load
  Rig rig(library, false, InFolder(folder));
  rig.Volts(kPinCrossfade, 0.0f);
  RecordTake(rig, 5001, Square);
  rig.Host().SetText(kPinFileName, relative);
  rig.Run(64);
  EXPECT_NE(rig.Out(kPinSamplesOut, rig.Frames() - 1), 4000 * 0.0001f) << "loaded the cut path";
  rig.Enum(kPinSave, 1);
  rig.Run(64);
  rig.Enum(kPinSave, 0);
  for (int i = 0; i < 100; ++i) {
    rig.Run(64);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(SizeOf(cut), 44u + 2 * 4000) << "saved to the cut path";
  EXPECT_EQ(SizeOf(full), 44u + 2 * 3000);
}
#endif

}  // namespace
}  // namespace loopcatch
