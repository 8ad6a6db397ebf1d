// No block routine allocates: every operator new of the process is counted
// while a block without events runs (Linux builds: the module library takes
// operator new from this program; the Windows module links its own runtime,
// where only the sanity check is skipped).
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "LoopcatchRig.h"
#include "LoopcatchSignals.h"

using allocationcounter::allocations;
using allocationcounter::CountedBlocks;
using allocationcounter::counting;

namespace loopcatch {
namespace {

class LoopcatchAllocation : public ::testing::Test {
 protected:
  modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};
};

TEST_F(LoopcatchAllocation, BlockRoutinesAllocateNothing) {
  Rig owner(library, true, Blocks(512));
  Rig follower(library, false, Blocks(512));
  owner.Enum(kAutoRec, 0);
  owner.Volts(kCrossfade, 1.0f);
  follower.Volts(kCrossfade, 1.0f);
  Lockstep({&owner, &follower}, 512, 512);
  owner.Feed(kInputL, [](uint32_t t) { return Square(t); });
  owner.Feed(kInputR, [](uint32_t t) { return Noise(t); });
  owner.Set(kRecord, 1.0f);
  Lockstep({&owner, &follower}, 512, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host()}, 80, 512), 0) << "recording";
  owner.Set(kRecord, 0.0f);
  Lockstep({&owner, &follower}, 1024, 512);

  owner.Set(kGate, 1.0f);
  follower.Set(kGate, 1.0f);
  follower.Host().Wake();
  Lockstep({&owner, &follower}, 512, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host(), &follower.Host()}, 20, 512), 0) << "steady loops";

  owner.Feed(kPitch, [](uint32_t t) { return 0.45f + (t % 512) * 1e-4f; });
  follower.Feed(kLoopPoint, [](uint32_t t) { return 0.1f + (t % 100) * 1e-5f; });
  Lockstep({&owner, &follower}, 512, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host(), &follower.Host()}, 20, 512), 0) << "full loops";

  owner.Enum(kRecMode, 1);
  owner.Set(kRecord, 1.0f);
  Lockstep({&owner, &follower}, 512, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host()}, 20, 512), 0) << "overdub";
  owner.Set(kRecord, 0.0f);
  owner.Set(kGate, 0.0f);
  owner.Float(kReleaseMs, 0.0f);
  Lockstep({&owner, &follower}, 4096, 512);
  EXPECT_EQ(CountedBlocks({&owner.Host()}, 20, 512), 0) << "asleep";

  // The follower takes up reallocated buffers at the start of its call.
  owner.Float(kMaxSampleMs, 2000.0f);
  owner.Block(512);
  EXPECT_EQ(CountedBlocks({&follower.Host()}, 4, 512), 0) << "follower after reallocation";
#ifndef _WIN32
  // The count does see the module's own allocations (outside the routines:
  // the pin change that resizes the buffers).
  owner.Float(kMaxSampleMs, 3000.0f);
  allocations = 0;
  counting = true;
  owner.Host().Process(512);
  counting = false;
  EXPECT_GT(allocations.load(), 0);
#endif
}

}  // namespace
}  // namespace loopcatch
