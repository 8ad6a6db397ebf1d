// No block routine allocates: every operator new of the process is counted
// while a block without events runs (Linux builds: the module library takes
// operator new from this program; the Windows module links its own runtime,
// where only the sanity check is skipped).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "AllocationCounter.h"
#include "LoopcatchRig.h"
#include "LoopcatchSignals.h"

using allocationcounter::allocations;
using allocationcounter::CountedBlocks;
using allocationcounter::counting;
using allocationcounter::frees;

namespace loopcatch {
namespace {

class LoopcatchAllocation : public ::testing::Test {
 protected:
  modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};
};

TEST_F(LoopcatchAllocation, BlockRoutinesAllocateNothing) {
  Rig owner(library, true, Blocks(512));
  Rig follower(library, false, Blocks(512));
  owner.Enum(kPinAutoRec, 0);
  owner.Volts(kPinCrossfade, 1.0f);
  follower.Volts(kPinCrossfade, 1.0f);
  Lockstep({&owner, &follower}, 512, 512);
  owner.Feed(kPinInputL, [](uint32_t t) { return Square(t); });
  owner.Feed(kPinInputR, [](uint32_t t) { return Noise(t); });
  owner.Set(kPinRecord, 1.0f);
  Lockstep({&owner, &follower}, 512, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host()}, 80, 512), 0) << "recording";
  owner.Set(kPinRecord, 0.0f);
  Lockstep({&owner, &follower}, 1024, 512);

  owner.Set(kPinGate, 1.0f);
  follower.Set(kPinGate, 1.0f);
  follower.Host().Wake();
  Lockstep({&owner, &follower}, 512, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host(), &follower.Host()}, 20, 512), 0) << "steady loops";

  owner.Feed(kPinPitch, [](uint32_t t) { return 0.45f + (t % 512) * 1e-4f; });
  follower.Feed(kPinLoopPoint, [](uint32_t t) { return 0.1f + (t % 100) * 1e-5f; });
  Lockstep({&owner, &follower}, 512, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host(), &follower.Host()}, 20, 512), 0) << "full loops";

  owner.Enum(kPinRecMode, 1);
  owner.Set(kPinRecord, 1.0f);
  Lockstep({&owner, &follower}, 512, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host()}, 20, 512), 0) << "overdub";
  owner.Set(kPinRecord, 0.0f);
  owner.Set(kPinGate, 0.0f);
  owner.Float(kPinReleaseMs, 0.0f);
  Lockstep({&owner, &follower}, 4096, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host()}, 20, 512), 0) << "asleep";

  // The follower takes up reallocated buffers at the start of its call.
  owner.Float(kPinMaxSampleMs, 2000.0f);
  owner.Block(512);
  EXPECT_EQ(CountedBlocks({&follower.Host()}, 4, 512), 0) << "follower after reallocation";
#ifndef _WIN32
  // The count does see the module's own allocations (outside the routines:
  // the pin change that resizes the buffers).
  owner.Float(kPinMaxSampleMs, 3000.0f);
  allocations = 0;
  counting = true;
  owner.Host().Process(512);
  counting = false;
  EXPECT_GT(allocations.load(), 0);
#endif
}

// "Save" turned On copies nothing at once, starts no thread and allocates
// nothing; the blocks that copy the take meanwhile allocate nothing either,
// and the file is written by the instance's worker. Only the frame's own
// release of the delivered event record shows in the pin change's block.
TEST_F(LoopcatchAllocation, SavingAllocatesNothingOnTheAudioThread) {
  modhost::InstanceSetup setup = Blocks(512);
  setup.fileFolder = testpaths::Scratch();
  const std::string path = testpaths::Scratch() + "/lc_alloc_save.wav";
  std::remove(path.c_str());
  Rig owner(library, true, setup);
  owner.Float(kPinMaxSampleMs, 60000.0f);
  owner.Host().SetText(kPinFileName, "lc_alloc_save.wav");
  owner.Enum(kPinAutoRec, 0);
  owner.Feed(kPinInputL, [](uint32_t t) { return Square(t); });
  owner.Feed(kPinInputR, [](uint32_t t) { return Noise(t); });
  owner.Set(kPinRecord, 1.0f);
  owner.Run(40 * 44100);
  owner.Set(kPinRecord, 0.0f);
  owner.Set(kPinGate, 1.0f);
  owner.Run(2048);

  owner.Enum(kPinSave, 1);
  owner.Host().ClearStatusHistory();
  allocations = 0;
  frees = 0;
  counting = true;
  owner.Host().ProcessRaw(0, 512);
  counting = false;
  owner.Host().SetClock(owner.Host().Clock() + 512);
  EXPECT_EQ(allocations.load(), 0) << "the block that turns Save On";
  EXPECT_LE(frees.load(), 1) << "the block that turns Save On";
  EXPECT_EQ(CountedBlocks({&owner.Host()}, 400, 512), 0) << "while the save runs";
  owner.Enum(kPinSave, 0);
  // The whole take lands in the file: 116 header bytes and 4 per frame.
  const size_t bytes = 116 + 4 * static_cast<size_t>(40 * 44100);
  size_t size = 0;
  for (int i = 0; i < 3000 && size != bytes; ++i) {
    owner.Run(512);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      size = static_cast<size_t>(std::ftell(f));
      std::fclose(f);
    }
  }
  EXPECT_EQ(size, bytes);
}

// One counted block of `rig` with the pin changes queued before it; the
// host's record of announced statuses keeps its room, so it allocates nothing.
allocationcounter::Counts CountedBlock(Rig& rig, int32_t n) {
  rig.Host().ClearStatusHistory();
  return allocationcounter::CountedBlock(rig.Host(), n);
}

// A "File Name" load (which reads the file at once, by design on this
// thread), then "Save", twenty times: neither the Save nor the blocks after
// it allocate or free anything (the loaded file, which the save replaces,
// is closed by the worker), and neither do the "Reload"s and the blocks
// that take up what they loaded, nor the pin changes after them.
TEST_F(LoopcatchAllocation, SavesAndReloadsAllocateAndFreeNothingOnTheAudioThread) {
  modhost::InstanceSetup setup = Blocks(512);
  const std::string folder = testpaths::FreshFolder("alloc_pairs");
  setup.fileFolder = folder;
  Rig owner(library, true, setup);
  owner.Enum(kPinAutoRec, 0);
  owner.Feed(kPinInputL, [](uint32_t t) { return Square(t); });
  owner.Set(kPinRecord, 1.0f);
  owner.Run(20000);
  owner.Set(kPinRecord, 0.0f);
  owner.Set(kPinGate, 1.0f);
  owner.Run(2048);
  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE(pair);
    const std::string name = "pair_" + std::to_string(pair % 3) + ".wav";
    owner.Host().SetText(kPinFileName, name);  // the save of an earlier pair, or missing
    owner.Run(512);
    owner.Enum(kPinSave, 1);
    const allocationcounter::Counts save = CountedBlock(owner, 512);
    EXPECT_EQ(save.allocations, 0) << "the block that turns Save On";
    EXPECT_LE(save.frees, 1) << "the block that turns Save On";
    EXPECT_EQ(CountedBlocks({&owner.Host()}, 20, 512), 0) << "while the save runs";
    owner.Enum(kPinSave, 0);
    const allocationcounter::Counts off = CountedBlock(owner, 512);
    EXPECT_EQ(off.allocations, 0) << "Save Off";
    EXPECT_LE(off.frees, 1) << "Save Off";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    owner.Enum(kPinReload, 1);
    const allocationcounter::Counts reload = CountedBlock(owner, 512);
    EXPECT_EQ(reload.allocations, 0) << "the block that turns Reload On";
    EXPECT_LE(reload.frees, 1) << "the block that turns Reload On";
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(CountedBlocks({&owner.Host()}, 1, 512), 0) << "while the reload runs and lands";
    }
    owner.Enum(kPinReload, 0);
    const allocationcounter::Counts after = CountedBlock(owner, 512);
    EXPECT_EQ(after.allocations, 0) << "the pin change after a reload";
    EXPECT_LE(after.frees, 1) << "the pin change after a reload";
  }
}

}  // namespace
}  // namespace loopcatch
