// Allocation in Sifter: the block routines allocate nothing, and an instance
// whose memory runs out while it resizes degrades to silence and recovers at
// the next change. Every operator new of the process is counted (and can be
// made to fail) here; on Linux the module library takes operator new from
// this program, the Windows module links its own runtime, so there only the
// first test's zero count is checked.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "SifterRig.h"

using allocationcounter::allocations;
using allocationcounter::counting;
using allocationcounter::failFrom;
using allocationcounter::failTo;

namespace sifter {
namespace {

// Fills the inputs once with a normal block, then runs blocks through the
// process entry alone, with every allocation counted. No event may be queued.
int64_t CountedBlocks(SifterRig& rig, int32_t blocks, int32_t n) {
  Take warm;
  rig.Render(n, warm);
  return allocationcounter::CountedBlocks({&rig.Host()}, blocks, n);
}

TEST(SifterAllocation, BlockRoutinesAllocateNothing) {
  for (int32_t mode : {0, 1}) {
    SifterRig rig(16, 256);
    rig.Steady();
    rig.Host().SetEnum(kGrainPitch, mode);
    rig.Host().SetEnum(kLatencyFactor, 3);
    rig.Host().SetAudio(kGrainSize, 5.0f);
    rig.Host().SetAudio(kGrainRate, 0.5f);
    rig.Host().SetAudio(kPitchVar, 0.3f);
    rig.Host().SetAudio(kGrainSizeVar, 2.0f);
    rig.Host().SetAudio(kGrainRateVar, 0.7f);
    rig.StreamPin(kPitch, [](int64_t t) { return 0.4f + static_cast<float>(t % 300) * 1e-3f; });
    EXPECT_EQ(CountedBlocks(rig, 100, 256), 0) << "running, mode " << mode;
    // The wind-down routine after the streams stop.
    rig.Host().SetAudio(kInput, 0.0f);
    rig.Host().SetAudio(kPitch, 0.5f);
    EXPECT_EQ(CountedBlocks(rig, 1, 128), 0) << "winding down, mode " << mode;
  }
}

#ifndef _WIN32
// Renders `frames` frames with the allocations of the first block counted and
// those numbered failFrom … failTo failing.
int64_t RenderFailing(SifterRig& rig, int64_t from, int64_t to, int64_t frames, Take& take) {
  failFrom = from;
  failTo = to;
  allocations = 0;
  // The host's own part of a block allocates nothing; the block delivers
  // the queued change to the module.
  counting = true;
  rig.Host().Process(64);
  counting = false;
  failFrom = 0;
  failTo = -1;
  take.outputs.resize(2);
  for (int o = 0; o < 2; ++o) {
    const float* b = rig.Host().Buffer(kOutput + o);
    take.outputs[o].insert(take.outputs[o].end(), b, b + 64);
  }
  rig.Render(frames - 64, take);
  return allocations.load();
}

TEST(SifterAllocation, ResizeCountsRingVoiceListAndTables) {
  // Changing the ring length reallocates the ring, the voice list and (the
  // voices being the process's only ones) the envelope tables.
  SifterRig rig(2, 64);
  rig.Steady();
  Take take;
  rig.Render(64 * 10, take);
  rig.Host().SetFloat(kMaxBuffer, 2000.0f);
  EXPECT_EQ(RenderFailing(rig, 0, -1, 64 * 40, take), 3);
}

TEST(SifterAllocation, FailedAllocationsGiveSilenceUntilTheNextChange) {
  // Allocation 1 is the ring, 2 the voice list, 3 the envelope tables.
  for (int64_t failing = 1; failing <= 3; ++failing) {
    SifterRig rig(2, 64);
    rig.Steady();
    Take take;
    rig.Render(64 * 10, take);
    const int64_t changeAt = rig.Host().Clock();
    rig.Host().SetFloat(kMaxBuffer, 2000.0f);
    RenderFailing(rig, failing, failing, 64 * 40, take);
    for (size_t o = 0; o < 2; ++o) {
      for (int64_t t = changeAt; t < changeAt + 64 * 40; ++t) {
        ASSERT_EQ(take.outputs[o][t], 0.0f) << "allocation " << failing << " frame " << t;
      }
    }
    // The next change allocates again and the grains return.
    const int64_t againAt = rig.Host().Clock();
    rig.Host().SetFloat(kMaxBuffer, 1000.0f);
    rig.Render(64 * 60, take);
    for (int64_t t = againAt + 882 + 441; t < againAt + 64 * 60; ++t) {
      ASSERT_EQ(take.outputs[0][t], Noise(t - 882)) << "allocation " << failing << " frame " << t;
    }
  }
}
#endif

}  // namespace
}  // namespace sifter
