// Sifter.sep through the host layer: delays, grain streams, ring sizes, pin
// status, sleep and survival of bad input.
#include <gtest/gtest.h>

#include <xmmintrin.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "HostAbi.h"
#include "ModuleLibrary.h"
#include "SifterRig.h"
#include "TestPaths.h"

namespace sifter {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The input delayed by `delay` frames, with the cleared ring (0.0) before the
// first input frame.
float Delayed(int64_t t, int64_t delay) { return t >= delay ? Noise(t - delay) : 0.0f; }

// Latency in pin units (1.0 = 10 ms) of a start distance in frames.
double LatencyUnits(int64_t back) { return static_cast<double>(back) / kRate * 100.0; }

// Every Output sample is finite and no louder than `loudest`, the largest
// magnitude among the finite input samples the ring can hold (a grain sample
// is an enveloped interpolation of two of them; the tolerance covers the
// rounding of that interpolation), and every latency sample is finite.
void ExpectBounded(const Take& take, double loudest, const std::string& label) {
  const double limit = loudest * (1.0 + 1e-6);
  for (size_t o = 0; o < take.outputs.size(); ++o) {
    for (size_t t = 0; t < take.outputs[o].size(); ++t) {
      const float v = take.outputs[o][t];
      ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= limit)
          << label << ": output " << o << " frame " << t << " is " << v << ", loudest input " << loudest;
    }
  }
  for (size_t t = 0; t < take.latency.size(); ++t) {
    ASSERT_TRUE(std::isfinite(take.latency[t])) << label << ": latency frame " << t;
  }
}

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

// Every input pin streams a cycle of hostile values, each pin at its own
// phase, through 64 Output pins in both modes.
TEST(SifterSurvives, HostileStreamsOnEveryInput) {
  const float hostile[] = {0.0f, -1.0f, 1e30f, -1e30f, kNaN, kInf,   -kInf, 1e-30f,
                           2.0f, 0.5f,  20.0f, -20.0f, 1e9f, 3e-39f, 5.0f,  -0.001f};
  constexpr int64_t kCycle = sizeof(hostile) / sizeof(hostile[0]);
  for (int32_t mode : {0, 1}) {
    SifterRig rig(64, 128);
    rig.Steady();
    rig.Host().SetEnum(kGrainPitch, mode);
    rig.Host().SetEnum(kLatencyFactor, 8);
    for (int32_t pin = kInput; pin <= kPhaseShift; ++pin) {
      rig.StreamPin(pin, [&hostile, pin](int64_t t) { return hostile[(t / (pin + 3) + pin) % kCycle]; });
    }
    Take take;
    rig.Render(128 * 40, take);
    for (float maxBuffer : {0.0f, -5.0f, 1e30f, kNaN, 10.0f}) {
      rig.Host().SetFloat(kMaxBuffer, maxBuffer);
      rig.Render(128 * 5, take);
    }
    EXPECT_EQ(take.outputs.size(), 64u);
    ExpectBounded(take, 1e30, "mode " + std::to_string(mode));
  }
}

TEST(SifterSurvives, ExtremeSteadySettings) {
  struct Setting {
    float size, rate, pitch, sizeVar, rateVar, pitchVar, phase;
  };
  const Setting settings[] = {
      {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
      {-3.0f, -3.0f, -4.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {1e30f, 1e30f, 40.0f, 1e30f, 1e30f, 1e30f, 1e30f},
      {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
      {2000.0f, 0.001f, 1.0f, 2000.0f, 1.0f, 5.0f, -1.0f},
      {5e6f, 5e6f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f},      // a period beyond 2^31 frames
      {4.8e6f, 4.8e6f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f},  // intervals just below 2^31
      {0.5f, 2.0f, 0.5f, 1.0f, -1.0f, -1.0f, 0.3f},
  };
  for (const Setting& s : settings) {
    for (int32_t mode : {0, 1}) {
      SifterRig rig(4, 256);
      rig.Steady();
      rig.Host().SetEnum(kGrainPitch, mode);
      rig.Host().SetEnum(kLatencyFactor, 8);
      rig.Host().SetEnum(kEnvelopeType, 3);
      rig.Host().SetAudio(kGrainSize, s.size);
      rig.Host().SetAudio(kGrainRate, s.rate);
      rig.Host().SetAudio(kPitch, s.pitch);
      rig.Host().SetAudio(kGrainSizeVar, s.sizeVar);
      rig.Host().SetAudio(kGrainRateVar, s.rateVar);
      rig.Host().SetAudio(kPitchVar, s.pitchVar);
      rig.Host().SetAudio(kPhaseShift, s.phase);
      Take take;
      rig.Render(256 * 20, take);
      EXPECT_EQ(take.latency.size(), 256u * 20);
      // The input is the rig's noise, within ±0.5.
      ExpectBounded(take, 0.5, "pitch " + std::to_string(s.pitch) + " mode " + std::to_string(mode));
    }
  }
}

TEST(SifterSurvives, VariationKeepsSamplesWithinTheInputRange) {
  // Whatever the random sizes, intervals and speeds, a sample is an
  // enveloped interpolation of two neighbouring recorded samples (|x| <= 0.5),
  // also where a grain reads backwards across slot 0.
  SifterRig rig(4, 512);
  rig.Steady();
  rig.Host().SetEnum(kEnvelopeType, 2);
  rig.Host().SetAudio(kGrainSize, 5.0f);
  rig.Host().SetAudio(kGrainRate, 1.0f);
  rig.Host().SetAudio(kPitchVar, 0.8f);
  rig.Host().SetAudio(kGrainSizeVar, 4.0f);
  rig.Host().SetAudio(kGrainRateVar, 1.0f);
  rig.StreamPin(kPitch, [](int64_t t) { return 0.3f + 0.4f * static_cast<float>(t % 5000) / 5000.0f; });
  Take take;
  rig.Render(44100, take);
  size_t sounding = 0;
  for (const std::vector<float>& out : take.outputs) {
    for (float v : out) {
      ASSERT_TRUE(std::fabs(v) <= 0.5f) << v;
      if (v != 0.0f) ++sounding;
    }
  }
  EXPECT_GT(sounding, 44100u);
}

// One hostile value on one pin, all else steady: every Output sample stays
// finite and within the loudest finite input. Input cases alternate the value
// and its negation with noise, so that huge opposite samples are neighbours.
struct HostileCase {
  int32_t pin;
  float value;
};

std::vector<HostileCase> HostileCases() {
  const float values[] = {3e8f,   -3e8f, 3.4e38f, -3.4e38f, 5e7f,   -5e7f,
                          1e-30f, kNaN,  kInf,    -kInf,    1e-39f, -3e-39f};
  std::vector<HostileCase> cases;
  for (int32_t pin = kInput; pin <= kPhaseShift; ++pin) {
    for (float v : values) cases.push_back({pin, v});
  }
  for (float v : {kNaN, kInf, -kInf, 3.4e38f, -3.4e38f, 1e-39f}) cases.push_back({kMaxBuffer, v});
  for (int32_t pin : {int32_t{kOnOff}, int32_t{kEnvelopeType}, int32_t{kLatencyFactor}}) {
    for (float v : {32767.0f, -32768.0f, 2.0f}) cases.push_back({pin, v});
  }
  return cases;
}

TEST(SifterSurvives, HostileValueOnAnyPinKeepsTheOutputWithinTheInput) {
  const int32_t blocks[] = {1, 37, 64, 4096};
  const std::vector<HostileCase> cases = HostileCases();
  for (size_t n = 0; n < cases.size(); ++n) {
    const HostileCase c = cases[n];
    for (int32_t mode : {0, 1}) {
      const int32_t block = blocks[(n + static_cast<size_t>(mode)) % 4];
      SifterRig rig(2, block);
      rig.Steady();
      rig.Host().SetEnum(kGrainPitch, mode);
      rig.Host().SetEnum(kEnvelopeType, static_cast<int32_t>(n % 4));
      rig.Host().SetEnum(kLatencyFactor, 1);
      rig.Host().SetAudio(kPitch, 0.55f);
      double loudest = 0.5;
      if (c.pin == kInput) {
        const float v = c.value;
        rig.StreamPin(kInput, [v](int64_t t) { return t % 3 == 0 ? Noise(t) : t % 3 == 1 ? v : -v; });
        if (std::isfinite(v)) loudest = std::max(loudest, static_cast<double>(std::fabs(v)));
      } else if (c.pin == kMaxBuffer) {
        rig.Host().SetFloat(c.pin, c.value);
      } else if (c.pin >= kOnOff) {
        rig.Host().SetEnum(c.pin, static_cast<int32_t>(c.value));
      } else {
        rig.Host().SetAudio(c.pin, c.value);
      }
      Take take;
      rig.Render(12288, take);
      ExpectBounded(take, loudest,
                    "pin " + std::to_string(c.pin) + " value " + std::to_string(c.value) + " mode " +
                        std::to_string(mode) + " block " + std::to_string(block));
    }
  }
}

TEST(SifterSurvives, NonFiniteInputIsRecordedAsSilence) {
  // A NaN and an infinity recorded at frames 0 and 1 would come back 882
  // frames later; recorded as 0.0 they give the delayed input with silence
  // in their place.
  SifterRig rig(1, 64);
  rig.Steady();
  rig.StreamPin(kInput, [](int64_t t) { return t == 0 ? kNaN : t == 1 ? -kInf : Noise(t); });
  Take take;
  rig.Render(882 * 3, take);
  for (int64_t t = 0; t < 882 * 3; ++t) {
    const float expected = t == 882 || t == 883 ? 0.0f : Delayed(t, 882);
    ASSERT_EQ(take.outputs[0][t], expected) << t;
  }
}

TEST(SifterSurvives, NonFinitePitchPlaysAtTheLowestSpeed) {
  // NaN, like any Pitch below the range, gives the table's first ratio, 1/32:
  // back = 882.5 / 32 → 27 frames.
  for (float pitch : {kNaN, -kInf, -3e8f}) {
    SifterRig rig(1, 64);
    rig.Steady();
    rig.Host().SetAudio(kPitch, pitch);
    Take take;
    rig.Render(882 * 2, take);
    EXPECT_NEAR(take.latency.back(), LatencyUnits(27), 1e-6) << pitch;
  }
  // Above the range: 32 at and beyond 2^24 table steps (back = 882.5 × 32 → 28240).
  for (float pitch : {kInf, 3e8f, 3.4e38f}) {
    SifterRig rig(1, 64);
    rig.Steady();
    rig.Host().SetAudio(kPitch, pitch);
    Take take;
    rig.Render(882 * 2, take);
    EXPECT_NEAR(take.latency.back(), LatencyUnits(28240), 1e-4) << pitch;
  }
}

// The caller's floating-point control state (here a rounding mode other than
// to nearest) leaves no trace in the output.
TEST(SifterFloatMode, TheHostsRoundingModeChangesNoOutputBit) {
  auto run = [](uint32_t hostMode) {
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr(hostMode);
    SifterRig rig(2, 100);
    rig.Steady();
    rig.Host().SetEnum(kEnvelopeType, 1);
    rig.Host().SetEnum(kGrainPitch, 1);
    rig.Host().SetEnum(kLatencyFactor, 1);
    // Pitch values exact in every rounding mode: 3/8 plus multiples of 2^-16.
    rig.StreamPin(kPitch, [](int64_t t) { return 0.375f + static_cast<float>(t % 3000) / 65536.0f; });
    Take take;
    rig.Render(6000, take);
    _mm_setcsr(saved);
    return take;
  };
  // Every exception masked; to nearest, then down, up and toward zero.
  const Take nearest = run(0x1F80u);
  for (uint32_t mode : {0x3F80u, 0x5F80u, 0x7F80u}) {
    const Take other = run(mode);
    for (size_t o = 0; o < 2; ++o) {
      for (size_t t = 0; t < 6000; ++t) {
        ASSERT_EQ(other.outputs[o][t], nearest.outputs[o][t])
            << std::hex << mode << std::dec << " output " << o << " frame " << t;
      }
    }
    EXPECT_EQ(other.latency, nearest.latency);
  }
}

// A host of its own that reports fewer pins than Sifter describes: the
// Instance of the host layer always reports every described pin.
class ShortHost {
 public:
  explicit ShortHost(int32_t pinCount) : pinCount_(pinCount), buffers_(15) {
    for (std::vector<float>& b : buffers_) b.assign(kBlock, 0.0f);
    current = this;
  }
  ~ShortHost() { current = nullptr; }

  static constexpr int32_t kBlock = 64;

  void Run() {
    modhost::ModuleLibrary library(testpaths::Built("Sifter.sep"));
    void* record = library.Main()(&ShortHost::Callback);
    ASSERT_NE(record, nullptr);
    modhost::DispatchFn dispatch;
    modhost::ProcessFn process;
    std::memcpy(&dispatch, static_cast<char*>(record) + modhost::RecordLayout::kDispatcher, sizeof(dispatch));
    std::memcpy(&process, static_cast<char*>(record) + modhost::RecordLayout::kProcess, sizeof(process));
    // The host writes every audio pin's buffer address where the module asked.
    for (int32_t i = 0; i < 15; ++i) {
      modhost::PinInfoRecord info{};
      ASSERT_EQ(dispatch(record, modhost::kGetPinInfo, i, 0, &info, 0.0f), 1);
      if (info.datatype == modhost::kAudio && info.variable != nullptr) {
        float* address = buffers_[static_cast<size_t>(i)].data();
        std::memcpy(info.variable, &address, sizeof(address));
      }
    }
    dispatch(record, modhost::kSetSampleRate, 0, 0, nullptr, kRate);
    dispatch(record, modhost::kSetBlockSize, 0, kBlock, nullptr, 0.0f);
    dispatch(record, modhost::kOpen, 0, 0, nullptr, 0.0f);
    float maxBuffer = 500.0f;
    int32_t maxBufferBits;
    std::memcpy(&maxBufferBits, &maxBuffer, sizeof(maxBufferBits));
    Queue(dispatch, record, kInput, modhost::kStreaming, 0);
    Queue(dispatch, record, kOnOff, modhost::kStep, 1);
    Queue(dispatch, record, kGrainSize, modhost::kStep, 0);
    Queue(dispatch, record, kGrainRate, modhost::kStep, 0);
    Queue(dispatch, record, kMaxBuffer, modhost::kStep, maxBufferBits);
    for (float& v : buffers_[kGrainSize]) v = 2.0f;
    for (float& v : buffers_[kGrainRate]) v = 2.0f;
    for (float& v : buffers_[kPitch]) v = 0.5f;
    for (float& v : buffers_[kLatency]) v = -1.0f;
    for (int block = 0; block < 40; ++block) {
      for (int32_t i = 0; i < kBlock; ++i) buffers_[kInput][static_cast<size_t>(i)] = Noise(clock_ + i);
      process(record, 0, kBlock);
      clock_ += kBlock;
    }
    dispatch(record, modhost::kClose, 0, 0, nullptr, 0.0f);
  }

  const std::vector<float>& Buffer(int32_t pin) const { return buffers_[static_cast<size_t>(pin)]; }
  int32_t Announcements() const { return announcements_; }

 private:
  void Queue(modhost::DispatchFn dispatch, void* record, int32_t pin, int32_t status, int32_t value) {
    modhost::EventRecord e{};
    e.time_stamp = 0;
    e.kind = modhost::kPinChange;
    e.value1 = status;
    e.value2 = value;
    e.pointer = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
    dispatch(record, modhost::kQueueEvent, 0, 0, &e, 0.0f);
  }

  static intptr_t Callback(void*, int32_t opcode, int32_t index, int32_t, void*, float) {
    ShortHost* self = current;
    switch (opcode) {
      case modhost::kGetSampleClock:
        return self->clock_;
      case modhost::kGetPinCount:
        return self->pinCount_;
      case modhost::kGetPinBuffer:
        return index >= 0 && index < 15
                   ? reinterpret_cast<intptr_t>(self->buffers_[static_cast<size_t>(index)].data())
                   : 0;
      case modhost::kSetPinStatus:
        if (index >= self->pinCount_) ADD_FAILURE() << "status for unreported pin " << index;
        ++self->announcements_;
        return 0;
      default:
        return 0;
    }
  }

  static ShortHost* current;
  int32_t pinCount_;
  std::vector<std::vector<float>> buffers_;
  uint32_t clock_ = 0;
  int32_t announcements_ = 0;
};

ShortHost* ShortHost::current = nullptr;

TEST(SifterSurvives, HostWithoutAnOutputPinRecordsAndStartsNoGrain) {
  ShortHost host(14);
  host.Run();
  // The clock runs and the latency is written, but no grain ever starts.
  for (float v : host.Buffer(kLatency)) EXPECT_EQ(v, 0.0f);
  EXPECT_GT(host.Announcements(), 0);
}

TEST(SifterSurvives, HostReportingFewPinsAddressesOnlyThose) {
  for (int32_t count : {11, 9, 3, 0}) {
    ShortHost host(count);
    host.Run();
    if (count <= kLatency) {
      for (float v : host.Buffer(kLatency)) {
        EXPECT_TRUE(v == -1.0f || v == 0.0f) << count;
      }
    }
  }
}

}  // namespace
}  // namespace sifter
