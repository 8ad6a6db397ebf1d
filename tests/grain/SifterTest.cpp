// Sifter.sep through the host layer: delays, grain streams, ring sizes, pin
// status, sleep and threads (bad input: SifterRobustnessTest.cpp).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "HostAbi.h"
#include "ModuleLibrary.h"
#include "SifterRig.h"
#include "TestPaths.h"

namespace sifter {
namespace {

TEST(SifterDelay, OneOutputRepeatsTheInputExactly882FramesLater) {
  // 20 ms grains every 20 ms at speed 1: L = back = 882, a start every 882
  // frames (the first when the clock reaches 881), grains back to back.
  for (int32_t block : {64, 1000}) {
    SifterRig rig(1, block);
    rig.Steady();
    Take take;
    rig.Render(882 * 8, take);
    for (int64_t t = 0; t < 882 * 8; ++t) {
      ASSERT_EQ(take.outputs[0][t], Delayed(t, 882)) << "frame " << t << " block " << block;
      if (t < 881) {
        ASSERT_EQ(take.latency[t], 0.0f) << t;
      } else {
        ASSERT_NEAR(take.latency[t], 2.0, 1e-5) << t;
      }
    }
  }
}

TEST(SifterDelay, TwoOutputsTakeTheStartsInTurn) {
  // 10 ms grains, a start every 441 frames: the first (frame 440) goes to the
  // second Output, the next (881) to the first; each Output sounds 441 frames
  // of every 882, the input delayed by 441.
  SifterRig rig(2, 128);
  rig.Steady();
  rig.Host().SetAudio(kGrainSize, 1.0f);
  Take take;
  rig.Render(882 * 6, take);
  for (int64_t t = 0; t < 882 * 6; ++t) {
    const bool second = t >= 440 && (t - 440) % 882 < 441;
    const bool first = t >= 881 && (t - 881) % 882 < 441;
    ASSERT_EQ(take.outputs[1][t], second ? Delayed(t, 441) : 0.0f) << t;
    ASSERT_EQ(take.outputs[0][t], first ? Delayed(t, 441) : 0.0f) << t;
    if (t >= 440) {
      ASSERT_NEAR(take.latency[t], 1.0, 1e-5) << t;
    }
  }
}

TEST(SifterDelay, VariablePitchWithLatencyFactorTwoStartsFurtherBack) {
  // back = (882 + 0.5) × (1 + 2) → 2647.
  SifterRig rig(1, 256);
  rig.Steady();
  rig.Host().SetEnum(kGrainPitch, 1);
  rig.Host().SetEnum(kLatencyFactor, 2);
  Take take;
  rig.Render(882 * 8, take);
  for (int64_t t = 0; t < 882 * 8; ++t) {
    ASSERT_EQ(take.outputs[0][t], Delayed(t, 2647)) << t;
    if (t >= 881) {
      ASSERT_NEAR(take.latency[t], LatencyUnits(2647), 1e-5) << t;
    }
  }
  EXPECT_NEAR(take.latency.back(), 6.0023, 1e-4);
}

TEST(SifterDelay, FixedPitchIgnoresTheLatencyFactor) {
  SifterRig rig(1, 256);
  rig.Steady();
  rig.Host().SetEnum(kLatencyFactor, 5);
  Take take;
  rig.Render(882 * 4, take);
  for (int64_t t = 0; t < 882 * 4; ++t) ASSERT_EQ(take.outputs[0][t], Delayed(t, 882)) << t;
}

TEST(SifterDelay, PitchSixVoltsPlaysAtDoubleSpeed) {
  // Speed 2: back = 882.5 × 2 → 1765, and the grain reads every other frame.
  // The ratio is 2 within a few millionths, so the read position drifts by
  // less than 0.01 frames over the grain.
  SifterRig rig(1, 512);
  rig.Steady();
  rig.Host().SetAudio(kPitch, 0.6f);
  rig.StreamPin(kInput, [](int64_t t) { return static_cast<float>(t) * 1e-3f; });
  Take take;
  rig.Render(882 * 6, take);
  for (int64_t start = 881 + 882 * 2; start + 882 <= 882 * 6; start += 882) {
    for (int64_t k = 0; k < 882; ++k) {
      const double expected = static_cast<double>(start - 1765 + 2 * k) * 1e-3;
      ASSERT_NEAR(take.outputs[0][start + k], expected, 1e-5) << start << " " << k;
    }
  }
  EXPECT_NEAR(take.latency.back(), LatencyUnits(1765), 1e-5);
}

// The ring length shows in the delay: a grain that starts back frames behind
// plays the input back mod ringSize frames late.
struct RingCase {
  float maxBufferMs;
  int64_t ringSize;
};

class SifterRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(SifterRing, DelayWrapsAtTheRingLength) {
  const RingCase c = GetParam();
  const int64_t back = c.ringSize + 883;
  const int64_t delay = back % c.ringSize;
  SifterRig rig(1, 512);
  rig.Steady();
  rig.Host().SetFloat(kMaxBuffer, c.maxBufferMs);
  // Grain length back frames (speed 1, so also the start distance), a new
  // grain every 20 ms: some grain always sounds from frame 881 on.
  rig.Host().SetAudio(kGrainSize, static_cast<float>(back) / 441.0f);
  Take take;
  rig.Render(6000, take);
  for (int64_t t = 881; t < 6000; ++t) {
    ASSERT_EQ(take.outputs[0][t], Delayed(t, delay)) << "frame " << t;
  }
  EXPECT_NEAR(take.latency.back(), LatencyUnits(back), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(MaxBuffer, SifterRing,
                         ::testing::Values(RingCase{500.0f, 32768},     // 22050 frames
                                           RingCase{371.5f, 16384},     // 16383 frames
                                           RingCase{371.52f, 32768},    // exactly 16384 frames doubles
                                           RingCase{20000.0f, 524288},  // limited to 10 s = 441000 frames
                                           RingCase{1e30f, 524288},     // beyond any integer: also 10 s
                                           RingCase{0.0f, 2}, RingCase{-50.0f, 2}, RingCase{0.01f, 2},
                                           RingCase{kNaN, 2}, RingCase{-kInf, 2}, RingCase{kInf, 524288}));

// A grain just under one ring length behind reads the slots the recording
// is about to overwrite: at every frame it must still get the sample of one
// back frames earlier, whatever the block size.
struct WrapCase {
  float maxBufferMs;
  int64_t back;  // frames, a little under the ring length
};

class SifterNearTheWrite : public ::testing::TestWithParam<WrapCase> {};

TEST_P(SifterNearTheWrite, GrainsReadTheRingAsItStoodAtTheirFrame) {
  const WrapCase c = GetParam();
  for (int32_t block : {1, 5, 64, 333, 4096}) {
    SifterRig rig(1, block);
    rig.Steady();
    rig.Host().SetFloat(kMaxBuffer, c.maxBufferMs);
    // L = back = c.back, and a start every c.back frames: grains back to
    // back from frame c.back - 1 on.
    rig.Host().SetAudio(kGrainSize, (static_cast<float>(c.back) + 0.2f) / 441.0f);
    rig.Host().SetAudio(kGrainRate, (static_cast<float>(c.back) + 0.5f) / 441.0f);
    Take take;
    rig.Render(9000, take);
    for (int64_t t = c.back - 1; t < 9000; ++t) {
      ASSERT_EQ(take.outputs[0][t], Delayed(t, c.back)) << "frame " << t << " block " << block;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(JustBehindARingLength, SifterNearTheWrite,
                         ::testing::Values(WrapCase{1.0f, 60},       // ring 64
                                           WrapCase{1.0f, 63},       // reads the slot written next
                                           WrapCase{30.0f, 2040},    // ring 2048
                                           WrapCase{30.0f, 1930}));  // stale only early in a stretch

// Any block size gives the bits of blocks of one frame, each of which the
// module renders frame by frame: grains starting inside a block, events
// inside blocks, Pitch, size, rate and phase moving, both Grain Pitch modes.
TEST(SifterBlocks, EveryBlockSizeGivesTheBitsOfOneFrameBlocks) {
  auto run = [](int32_t block, int32_t grainPitch) {
    SifterRig rig(5, block);
    rig.Steady();
    rig.Host().SetEnum(kEnvelopeType, 1);
    rig.Host().SetEnum(kGrainPitch, grainPitch);
    rig.Host().SetEnum(kLatencyFactor, 1);
    rig.Host().SetFloat(kMaxBuffer, 60.0f);  // ring 4096
    rig.StreamPin(kPitch, [](int64_t t) { return 0.5f + 0.25f * Noise(t / 700); });
    rig.StreamPin(kGrainSize, [](int64_t t) { return 1.0f + 8.0f * (Noise(t / 900) + 0.5f); });
    rig.StreamPin(kGrainRate, [](int64_t t) { return 0.3f + 3.0f * (Noise(t / 1100) + 0.5f); });
    rig.StreamPin(kPhaseShift, [](int64_t t) { return Noise(t / 500) + 0.5f; });
    Take take;
    rig.Render(1000, take);
    rig.Host().SetEnum(kEnvelopeType, 3, rig.Host().Clock() + 17);
    rig.Host().SetAudio(kPitchVar, 0.0f, rig.Host().Clock() + 29);
    rig.Render(12000, take);
    return take;
  };
  for (int32_t grainPitch : {0, 1}) {
    const Take reference = run(1, grainPitch);
    for (int32_t block : {3, 16, 64, 127, 4096}) {
      const Take take = run(block, grainPitch);
      for (size_t o = 0; o < reference.outputs.size(); ++o) {
        for (size_t t = 0; t < reference.outputs[o].size(); ++t) {
          ASSERT_EQ(std::bit_cast<uint32_t>(take.outputs[o][t]),
                    std::bit_cast<uint32_t>(reference.outputs[o][t]))
              << "pitch mode " << grainPitch << " block " << block << " output " << o << " frame " << t;
        }
      }
      ASSERT_EQ(take.latency, reference.latency) << block;
    }
  }
}

TEST(SifterRingChange, EveryChangeClearsTheRingAndRebuildsTheVoices) {
  // 30 ms shrinks the ring to 2048 samples, 400 ms keeps 32768: either way
  // the ring is cleared and the voices are silent until the next start
  // (3527), so the delayed input comes back only from frame 3000 + 882 on.
  for (float maxBufferMs : {30.0f, 400.0f}) {
    SifterRig rig(1, 100);
    rig.Steady();
    Take take;
    rig.Render(3000, take);
    rig.Host().SetFloat(kMaxBuffer, maxBufferMs);
    rig.Render(4000, take);
    for (int64_t t = 3000; t < 7000; ++t) {
      const float expected = t - 882 >= 3000 ? Noise(t - 882) : 0.0f;
      ASSERT_EQ(take.outputs[0][t], expected) << maxBufferMs << " frame " << t;
    }
  }
}

TEST(SifterClock, PhaseShiftStepDelaysTheNextStart) {
  // Phase Shift 5 V moves later starts by 0.5 × 882 / 2 → 220 frames: the
  // grain sounding at the change ends on time and 220 silent frames follow.
  SifterRig rig(1, 882);
  rig.Steady();
  Take take;
  rig.Render(882 * 3, take);  // starts at 881, 1763 and 2645
  rig.Host().SetAudio(kPhaseShift, 0.5f);
  rig.Render(882 * 4, take);
  constexpr int64_t kLastStart = 2645;
  for (int64_t t = 1763; t < 882 * 7; ++t) {
    const bool gap = t >= kLastStart + 882 && t < kLastStart + 882 + 220;
    ASSERT_EQ(take.outputs[0][t], gap ? 0.0f : Delayed(t, 882)) << t;
  }
}

TEST(SifterClock, RateAtOrBelowZeroFromTheStartStartsAGrainEveryFrame) {
  // baseInterval stays 0: every frame restarts the one voice, which plays one
  // frame of the input 882 frames back.
  for (float rate : {0.0f, -1.0f}) {
    SifterRig rig(1, 64);
    rig.Steady();
    rig.Host().SetAudio(kGrainRate, rate);
    Take take;
    rig.Render(2000, take);
    for (int64_t t = 0; t < 2000; ++t) ASSERT_EQ(take.outputs[0][t], Delayed(t, 882)) << t;
    EXPECT_NEAR(take.latency[0], 2.0, 1e-5);
  }
}

TEST(SifterOnOff, OffStopsRecordingAndTheClockThenResumes) {
  // While off nothing is recorded and clock and voices stand still, so a run
  // with an off stretch, whose input skips that stretch, continues exactly as
  // a run without it.
  constexpr int64_t kOnAt = 64 * 20;
  constexpr int64_t kPause = 64 * 30;
  constexpr int64_t kAfter = 64 * 40;
  auto run = [](bool withPause) {
    SifterRig rig(2, 64);
    rig.Steady();
    rig.Host().SetEnum(kEnvelopeType, 1);
    rig.StreamPin(kInput, [withPause](int64_t t) {
      if (!withPause || t < kOnAt) return Noise(t);
      if (t < kOnAt + kPause) return 0.9f;
      return Noise(t - kPause);
    });
    Take take;
    rig.Render(kOnAt, take);
    if (withPause) {
      rig.Host().SetEnum(kOnOff, 0);
      rig.Render(kPause, take);
      rig.Host().SetEnum(kOnOff, 1);
    }
    rig.Render(kAfter, take);
    return take;
  };
  const Take plain = run(false);
  const Take paused = run(true);
  for (size_t o = 0; o < 2; ++o) {
    for (int64_t t = 0; t < kOnAt + kPause + kAfter; ++t) {
      const float v = paused.outputs[o][t];
      if (t < kOnAt) {
        ASSERT_EQ(v, plain.outputs[o][t]) << o << " " << t;
      } else if (t < kOnAt + kPause) {
        ASSERT_EQ(v, 0.0f) << o << " " << t;
      } else {
        ASSERT_EQ(v, plain.outputs[o][t - kPause]) << o << " " << t;
      }
    }
  }
  EXPECT_EQ(paused.latency.back(), plain.latency.back());
}

TEST(SifterSleep, StaticInputsSleepAfterOneBlockSize) {
  SifterRig rig(2, 64);
  rig.Host().SendDefaults();
  rig.Host().SetEnum(kOnOff, 1);
  Take take;
  rig.Render(64, take);
  EXPECT_EQ(rig.Host().SleepRequests(), 1);
  EXPECT_TRUE(rig.Host().Asleep());
}

TEST(SifterSleep, StreamingRunsAndSwitchingOffSleepsOneBlockSizeLater) {
  SifterRig rig(2, 64);
  rig.Steady();
  Take take;
  rig.Render(64 * 50, take);
  EXPECT_EQ(rig.Host().SleepRequests(), 0);
  // Off at a frame inside a block: the wind-down counts 64 frames.
  rig.Host().SetEnum(kOnOff, 0, rig.Host().Clock() + 10);
  rig.Render(64, take);
  EXPECT_EQ(rig.Host().SleepRequests(), 0);
  rig.Render(64, take);
  EXPECT_EQ(rig.Host().SleepRequests(), 1);
  for (size_t t = 64 * 50 + 10; t < take.latency.size(); ++t) {
    EXPECT_EQ(take.outputs[0][t], 0.0f);
    EXPECT_EQ(take.outputs[1][t], 0.0f);
  }
  // Switching on again wakes it and chooses the grain routine.
  rig.Host().SetEnum(kOnOff, 1);
  rig.Render(64 * 10, take);
  EXPECT_EQ(rig.Host().SleepRequests(), 1);
}

TEST(SifterSleep, NoSleepWhileAnEventIsQueued) {
  SifterRig rig(1, 64);
  rig.Steady();
  Take take;
  rig.Render(64 * 4, take);
  rig.Host().SetEnum(kOnOff, 0);
  const uint32_t later = rig.Host().Clock() + 64 * 5 + 3;
  rig.Host().SetAudio(kPhaseShift, 0.1f, later);
  rig.Render(64 * 5, take);
  EXPECT_EQ(rig.Host().SleepRequests(), 0);
  // The queued change arrives, installs the wind-down afresh, and one block
  // size later (no event left) the module asks to sleep.
  rig.Render(64, take);
  EXPECT_EQ(rig.Host().SleepRequests(), 0);
  rig.Render(64, take);
  EXPECT_EQ(rig.Host().SleepRequests(), 1);
}

TEST(SifterSleep, EmptyOrNegativeStretchesDoNothing) {
  SifterRig rig(2, 64);
  rig.Steady();
  Take take;
  rig.Render(64 * 20, take);
  const std::vector<float> before(rig.Host().Buffer(kOutput), rig.Host().Buffer(kOutput) + 64);
  rig.Host().ProcessRaw(0, 0);
  rig.Host().ProcessRaw(0, -64);
  rig.Host().ProcessRaw(10, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(std::vector<float>(rig.Host().Buffer(kOutput), rig.Host().Buffer(kOutput) + 64), before);
  EXPECT_EQ(rig.Host().SleepRequests(), 0);
}

TEST(SifterStatus, OutputsCarryTheHighestInputStatus) {
  SifterRig rig(3, 64);
  rig.Steady();
  Take take;
  rig.Render(64, take);
  for (int32_t pin : {int32_t{kLatency}, int32_t{kOutput}, kOutput + 1, kOutput + 2}) {
    ASSERT_FALSE(rig.Host().StatusHistory(pin).empty()) << pin;
    EXPECT_EQ(rig.Host().StatusHistory(pin).back().status, modhost::kStreaming) << pin;
  }
  rig.Host().ClearStatusHistory();
  // Input falls to a constant: Step during its own handler, Static after.
  rig.Host().SetAudio(kInput, 0.25f);
  rig.Render(64, take);
  EXPECT_EQ(rig.Host().StatusHistory(kLatency).back().status, modhost::kStep);
  // The two parameters never count: a Max Buffer change announces Static.
  rig.Host().SetFloat(kMaxBuffer, 100.0f, rig.Host().Clock() + 5);
  rig.Render(64, take);
  for (int32_t pin : {int32_t{kLatency}, int32_t{kOutput}, kOutput + 1, kOutput + 2}) {
    const std::vector<modhost::StatusChange>& h = rig.Host().StatusHistory(pin);
    ASSERT_EQ(h.size(), 2u) << pin;
    EXPECT_EQ(h.back().status, modhost::kStatic) << pin;
    EXPECT_EQ(h.back().time, rig.Host().Clock() - 64 + 5) << pin;
  }
  EXPECT_TRUE(rig.Host().StatusHistory(kMaxBuffer).empty());
}

TEST(SifterStatus, GrainPitchChangeSwitchesTheRoutineAtOnce) {
  SifterRig rig(1, 882);
  rig.Steady();
  rig.Host().SetEnum(kLatencyFactor, 2);
  Take take;
  rig.Render(882 * 2, take);
  EXPECT_NEAR(take.latency.back(), 2.0, 1e-5);
  rig.Host().SetEnum(kGrainPitch, 1);
  rig.Render(882 * 2, take);
  EXPECT_NEAR(take.latency.back(), LatencyUnits(2647), 1e-5);
}

TEST(SifterThreads, InstancesOnSeveralThreadsShareTheEnvelopeTables) {
  // Each thread opens its own instances, rebuilds their voices (and with the
  // last voices of the process the shared tables) and renders; every one
  // still gives the exact delayed input.
  std::vector<std::thread> threads;
  std::vector<int> mismatches(6, 0);
  for (int n = 0; n < 6; ++n) {
    threads.emplace_back([&mismatches, n] {
      for (int round = 0; round < 4; ++round) {
        SifterRig rig(1 + n % 3, 64);
        rig.Steady();
        rig.Host().SetEnum(kEnvelopeType, 1 + round % 3);
        rig.Host().SetEnum(kEnvelopeType, 0, 64 * 3);
        rig.Host().SetFloat(kMaxBuffer, 400.0f + 10.0f * round, 64 * 2);
        Take take;
        rig.Render(64 * 40, take);
        for (int64_t t = 64 * 2 + 882; t < 64 * 40; ++t) {
          if (take.outputs[0][t] != Noise(t - 882)) ++mismatches[n];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int n = 0; n < 6; ++n) EXPECT_EQ(mismatches[n], 0) << n;
}

}  // namespace
}  // namespace sifter
