// Recording, playback, loops, points and crossfade of Loopcatch, driven
// through the host layer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "LoopcatchRig.h"
#include "LoopcatchSignals.h"

namespace loopcatch {
namespace {

class LoopcatchEngine : public ::testing::Test {
 protected:
  modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};

  // Opens the gate and returns the frame number of the first playing frame.
  static int64_t Gate(Rig& rig) {
    rig.Set(kPinGate, 1.0f);
    return rig.Frames();
  }

  // Closes the gate for one frame, opens it again and returns the frame
  // number of the first frame after the rise.
  static int64_t Retrigger(Rig& rig) {
    rig.Set(kPinGate, 0.0f);
    rig.Run(1);
    return Gate(rig);
  }
};

TEST_F(LoopcatchEngine, OneChannelTakeKeepsOneFrameFewerAndShortTakesNeverPlay) {
  struct Case {
    int64_t frames;
    bool stereo;
    int32_t kept;
  };
  for (Case c : {Case{3000, false, 2999}, Case{3000, true, 3000}, Case{2001, false, 2000}}) {
    Rig rig(library, c.stereo, Blocks());
    rig.Volts(kPinCrossfade, 0.0f);
    RecordTake(rig, c.frames, Square);
    const int64_t g = Gate(rig);
    rig.Run(256);
    if (c.kept > 2000) {
      // The restart shows the take's length on "# Samples (1000s)".
      EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, g), static_cast<float>(c.kept) * 0.0001f);
      EXPECT_EQ(rig.Out(kPinOutputL, g), 0.25f);
      EXPECT_EQ(rig.Out(kPinSync, g), 1.0f);
    } else {
      // 2000 frames or fewer never play.
      for (int64_t i = g; i < rig.Frames(); ++i) ASSERT_EQ(rig.Out(kPinOutputL, i), 0.0f) << i;
      EXPECT_EQ(rig.Out(kPinSync, g), 0.0f);
    }
  }
}

TEST_F(LoopcatchEngine, BufferCapacityFollowsMaxSampleMsWithAOneSecondFloorAndOneMinuteCeiling) {
  struct Case {
    float ms;
    int64_t hold;      // frames "Record" is held
    int32_t expected;  // frames kept (two channels keep what was written)
  };
  // 0 ms gives one second; 100000 ms the one-minute ceiling of 2646000.
  // "Record" is held one frame past the capacity: the frame that finds the
  // buffer full ends the take.
  for (Case c : {Case{0.0f, 44101, 44100}, Case{100000.0f, 2646001, 2646000}, Case{100.0f, 4411, 4410}}) {
    Rig rig(library, true, Blocks(512));
    rig.Float(kPinMaxSampleMs, c.ms);
    rig.Volts(kPinCrossfade, 0.0f);
    RecordTake(rig, c.hold, Noise, 512);
    const int64_t g = Gate(rig);
    rig.Run(512);
    EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, g), static_cast<float>(c.expected) * 0.0001f) << c.ms;
  }
}

TEST_F(LoopcatchEngine, AutoRecStartsOnTheFirstLoudSampleAndCutsTheQuietTail) {
  Rig rig(library, false, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  rig.Enum(kPinAutoRec, 1);
  rig.Enum(kPinAutoRecSensitivity, 4);  // start above 0.002, quiet below 0.001
  rig.Enum(kPinAutoRecDelay, 0);        // 400 quiet frames end a take
  rig.Enum(kPinLoop, 0);
  rig.Run(64);
  const uint32_t first = rig.Clock();
  // 100 silent frames, 3000 loud ones (alternating in sign, each distinct),
  // then silence.
  rig.Feed(kPinInputL, [first](uint32_t t) {
    const int64_t n = static_cast<int64_t>(t - first) - 100;
    if (n < 0 || n >= 3000) return 0.0f;
    const float v = 0.01f + static_cast<float>(n) * 1e-4f;
    return n % 2 == 0 ? v : -v;
  });
  rig.Set(kPinRecord, 1.0f);
  rig.Run(100 + 3000 + 401 + 64);
  rig.Set(kPinRecord, 0.0f);
  rig.Run(64);
  const int64_t g = Gate(rig);
  rig.Run(64);
  // 3000 loud frames + 401 quiet ones written; the quiet run and one frame cut.
  EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, g), 2999 * 0.0001f);
  // Frame 0 of the take is the first loud sample.
  EXPECT_EQ(rig.Out(kPinOutputL, g), 0.01f);
  EXPECT_EQ(rig.Out(kPinOutputL, g + 1), -(0.01f + 1e-4f));
}

// A quiet gap inside a take: up to the AutoRec delay plus one frame it stays
// one take; one frame longer ends it, and the next loud frame starts a new
// take. The delay is a quarter beat per step at the host's tempo (120 when
// the host gives none), rounded to the nearest frame.
TEST_F(LoopcatchEngine, AutoRecDelayFollowsTheTempo) {
  struct Case {
    std::optional<double> tempo;
    int32_t quarterBeats;
    int32_t delay;  // frames
  };
  // 0.5 s x 44100 / 4 = 5512.5, to even 5512; four beats 88200; at 90
  // beats per minute a quarter beat is 7350.
  for (Case c : {Case{std::nullopt, 1, 5512}, Case{std::nullopt, 16, 88200}, Case{90.0, 1, 7350}}) {
    for (int32_t gap : {c.delay + 1, c.delay + 2}) {
      modhost::InstanceSetup setup = Blocks(512);
      setup.tempo = c.tempo;
      Rig rig(library, false, setup);
      rig.Volts(kPinCrossfade, 0.0f);
      rig.Enum(kPinAutoRec, 1);
      rig.Enum(kPinAutoRecDelay, c.quarterBeats);
      rig.Run(512);
      const uint32_t first = rig.Clock();
      rig.Feed(kPinInputL, [first, gap](uint32_t t) {
        const int64_t n = t - first;
        const bool loud = n < 3000 || (n >= 3000 + gap && n < 6000 + gap);
        return loud ? Square(n) : 0.0f;
      });
      rig.Set(kPinRecord, 1.0f);
      rig.Run(6000 + gap + c.delay + 1000, 512);
      rig.Set(kPinRecord, 0.0f);
      rig.Run(512);
      const int64_t g = Gate(rig);
      rig.Run(512);
      const int32_t kept = gap == c.delay + 1 ? 6000 + gap - 1 : 2999;
      EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, g), static_cast<float>(kept) * 0.0001f)
          << c.quarterBeats << " " << gap;
    }
  }
}

TEST_F(LoopcatchEngine, AutoRecHeldWithQuietInputRecordsNothing) {
  Rig rig(library, false, Blocks());
  rig.Enum(kPinAutoRec, 1);
  rig.Enum(kPinAutoRecSensitivity, 4);
  rig.Set(kPinInputL, 0.0019f);  // within the start level
  rig.Set(kPinRecord, 1.0f);
  rig.Run(5000);
  rig.Set(kPinRecord, 0.0f);
  rig.Run(64);
  rig.Set(kPinGate, 1.0f);
  rig.Run(256);
  for (float v : rig.Out(kPinOutputL)) ASSERT_EQ(v, 0.0f);
  for (float v : rig.Out(kPinSamplesOut)) ASSERT_EQ(v, 0.0f);
}

// Points 0 / 2 / 10 V over a take of 5000 frames of the square wave: the loop
// point 1000 snaps forward to 1100, the end 5000 back to 4999.
TEST_F(LoopcatchEngine, LoopOnPlaysFromTheStartThenFromTheLoopPointWithAPulseAtEachWrap) {
  Rig rig(library, false, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  RecordTake(rig, 5001, Square);
  const int64_t g = Gate(rig);
  rig.Run(12000);
  double pos = 0.0;
  for (int64_t j = 0; j < 12000; ++j) {
    const float expected = Square(static_cast<int64_t>(pos));
    ASSERT_EQ(rig.Out(kPinOutputL, g + j), expected) << j;
    const bool wrap = pos >= 4999.0;
    ASSERT_EQ(rig.Out(kPinSync, g + j), j == 0 || wrap ? 1.0f : 0.0f) << j;
    pos = wrap ? pos - 4999.0 + 1100.0 : pos + 1.0;
    ASSERT_FLOAT_EQ(rig.Out(kPinReadPosOut, g + j), static_cast<float>(pos * 0.0001)) << j;
  }
  // Each pulse is announced as a Step on its frame and the frame after.
  const auto& history = rig.Host().StatusHistory(kPinSync);
  const uint32_t wrap1 = static_cast<uint32_t>(g + 4999);
  bool seen = false;
  for (size_t i = 0; i + 1 < history.size(); ++i) {
    if (history[i].time == wrap1 && history[i + 1].time == wrap1 + 1) {
      seen = history[i].status == modhost::kStep && history[i + 1].status == modhost::kStep;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(LoopcatchEngine, AlternatingTurnsAtEachEndWithAPulse) {
  Rig rig(library, false, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  rig.Enum(kPinLoop, 2);
  RecordTake(rig, 5001, Square);
  const int64_t g = Gate(rig);
  rig.Run(12000);
  double pos = 0.0;
  double dir = 1.0;
  for (int64_t j = 0; j < 12000; ++j) {
    ASSERT_EQ(rig.Out(kPinOutputL, g + j), Square(static_cast<int64_t>(pos))) << j;
    bool turn = false;
    if (pos > 1100.0 && pos < 4999.0) {
      pos += dir;
    } else if ((dir > 0 && pos >= 4999.0) || (dir < 0 && pos <= 1100.0)) {
      pos -= dir;
      dir = -dir;
      turn = true;
    } else {
      pos += dir;
    }
    ASSERT_EQ(rig.Out(kPinSync, g + j), j == 0 || turn ? 1.0f : 0.0f) << j;
  }
}

TEST_F(LoopcatchEngine, SixVoltsPlaysAtTwiceTheSpeedAndPitchFollowsOneVoltPerOctave) {
  EXPECT_NEAR(ExpectedSpeed(0.6f), 2.000176, 1e-6);
  EXPECT_FLOAT_EQ(ExpectedSpeed(0.5f), 1.0f);
  EXPECT_FLOAT_EQ(ExpectedSpeed(0.0f), 1.0f / 32.0f);
  EXPECT_FLOAT_EQ(ExpectedSpeed(1.0f), 32.0f);
  // NaN plays as 5 V does: forwards from the start at the recorded speed.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float volts : {6.0f, 12.0f, -12.0f, 3.3f, 10.0f, 0.0f, nan}) {
    Rig rig(library, false, Blocks());
    rig.Volts(kPinCrossfade, 0.0f);
    rig.Enum(kPinLoop, 0);
    RecordTake(rig, 40000, Square);
    rig.Volts(kPinPitch, volts);
    const int64_t g = Gate(rig);
    rig.Run(600);
    const float speed = ExpectedSpeed(volts * 0.1f);
    // 40000 frames keep 39999; the end 39999 snaps back to 39899. At or below
    // 0 V a one-shot starts at the end.
    if (volts == 0.0f) {
      // 1/32 forwards from the end: the sample there once, then a stop.
      EXPECT_EQ(rig.Out(kPinOutputL, g), Square(39899));
      EXPECT_EQ(rig.Out(kPinSync, g), 1.0f);
      for (int64_t j = 1; j < 600; ++j) ASSERT_EQ(rig.Out(kPinOutputL, g + j), 0.0f) << j;
      continue;
    }
    double pos = !(volts <= 0.0f) ? 0.0 : 39899.0;
    for (int64_t j = 0; j < 600; ++j) {
      pos += speed;
      ASSERT_FLOAT_EQ(rig.Out(kPinReadPosOut, g + j), static_cast<float>(pos * 0.0001))
          << volts << " V, frame " << j;
    }
  }
}

TEST_F(LoopcatchEngine, MinusFiveVoltsOneShotPlaysBackwardsFromTheEndAndStopsAtTheStart) {
  Rig rig(library, false, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  rig.Enum(kPinLoop, 0);
  RecordTake(rig, 5001, Square);
  rig.Volts(kPinPitch, -5.0f);
  const int64_t g = Gate(rig);
  rig.Run(6000);
  for (int64_t j = 0; j < 5000; ++j) {
    ASSERT_EQ(rig.Out(kPinOutputL, g + j), Square(4999 - j)) << j;
    ASSERT_EQ(rig.Out(kPinSync, g + j), j == 0 || j == 4999 ? 1.0f : 0.0f) << j;
  }
  for (int64_t j = 5000; j < 6000; ++j) {
    ASSERT_EQ(rig.Out(kPinOutputL, g + j), 0.0f) << j;
    ASSERT_EQ(rig.Out(kPinReadPosOut, g + j), 0.0f) << j;
  }
}

TEST_F(LoopcatchEngine, ReleaseKeepsPlayingForReleaseMsAfterTheGateFalls) {
  struct Case {
    float ms;
    float fallTo;
    int64_t playing;  // frames that still move the position, from the fall
    float rate;       // Hz, sent after the open
  };
  // 10 ms at 44100 Hz is 441 frames; 0 ms stops at once; a gate falling to a
  // negative value loads no release. A rate sent after the open counts:
  // 10 ms at 22050 Hz is 220 frames.
  for (Case c : {Case{10.0f, 0.0f, 441, 44100.0f}, Case{0.0f, 0.0f, 0, 44100.0f},
                 Case{10.0f, -0.1f, 0, 44100.0f}, Case{10.0f, 0.0f, 220, 22050.0f}}) {
    Rig rig(library, false, Blocks());
    rig.Volts(kPinCrossfade, 0.0f);
    rig.Host().Dispatch(modhost::kSetSampleRate, 0, 0, nullptr, c.rate);
    rig.Float(kPinReleaseMs, c.ms);
    RecordTake(rig, 20000, Square);
    Gate(rig);
    rig.Run(1000);
    rig.Set(kPinGate, c.fallTo);
    const int64_t fall = rig.Frames();
    rig.Run(1000);
    for (int64_t j = 0; j < 1000; ++j) {
      const bool moved = rig.Out(kPinReadPosOut, fall + j) != rig.Out(kPinReadPosOut, fall + j - 1);
      ASSERT_EQ(moved, j < c.playing) << c.ms << " ms, frame " << j;
    }
  }
  // The default 5000 ms gives 220500 frames: still playing just before them.
  Rig rig(library, false, Blocks(512));
  rig.Volts(kPinCrossfade, 0.0f);
  RecordTake(rig, 20000, Square, 512);
  Gate(rig);
  rig.Run(512);
  rig.Set(kPinGate, 0.0f);
  const int64_t fall = rig.Frames();
  rig.Run(220500 + 512);
  EXPECT_NE(rig.Out(kPinReadPosOut, fall + 220499), rig.Out(kPinReadPosOut, fall + 220498));
  EXPECT_EQ(rig.Out(kPinReadPosOut, fall + 220500), rig.Out(kPinReadPosOut, fall + 220499));
}

TEST_F(LoopcatchEngine, ARisingGateWhilePlayingRestartsFromTheStart) {
  Rig rig(library, false, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  RecordTake(rig, 5001, Square);
  Gate(rig);
  rig.Run(777);
  const int64_t g = Retrigger(rig);
  rig.Run(64);
  EXPECT_EQ(rig.Out(kPinSync, g), 1.0f);
  EXPECT_FLOAT_EQ(rig.Out(kPinReadPosOut, g), 1.0f * 0.0001f);
}

// A take of 99999 frames (two channels keep all): while playing, the inputs
// change to Start 0 V, Loop 5 V, End 10 V, Crossfade 5 V.
TEST_F(LoopcatchEngine, CrossfadeNumbersOfTheRelativeAndAbsoluteModes) {
  for (int32_t mode : {0, 1}) {
    Rig rig(library, true, Blocks(512));
    rig.Volts(kPinCrossfade, 0.0f);
    rig.Volts(kPinLoopPoint, 0.0f);
    rig.Enum(kPinCrossfadeMode, mode);
    RecordTake(rig, 99999, Noise, 512);
    Gate(rig);
    rig.Run(100);
    rig.Volts(kPinLoopPoint, 5.0f);
    rig.Volts(kPinCrossfade, 5.0f);
    const int64_t change = rig.Frames();
    rig.Run(100000 + 512);
    // Relative: length (50000 - 0 + 1) x 0.5; Absolute: 0.5 frames.
    const double length = mode == 0 ? 25000.5 : 0.5;
    const double outStart = 99999.0 - length;
    const double step = 1.0 / length;
    double pos = 100.0;  // the change frame steps like any other
    for (int64_t j = change; j < change + 100000; ++j) {
      double expected = Noise(static_cast<int64_t>(pos));
      if (pos > outStart) {
        const double g = (pos - outStart) * step;
        const double q = pos - outStart + 50000.0 - length;
        const double s2 =
            Noise(static_cast<int64_t>(q)) +
            (q - std::floor(q)) * (Noise(static_cast<int64_t>(q) + 1) - Noise(static_cast<int64_t>(q)));
        expected = expected + g * (s2 - expected);
      }
      ASSERT_EQ(rig.Out(kPinOutputL, j), static_cast<float>(expected)) << mode << " " << pos;
      pos = pos >= 99999.0 ? pos - 99999.0 + 50000.0 : pos + 1.0;
    }
    // At the end the fade has reached the audio at the loop point, where the
    // wrap continues.
    EXPECT_EQ(rig.Out(kPinOutputL, change + 99999 - 100), Noise(50000));
  }
}

// A crossfade shorter than one playback step, tiny, negative or infinite:
// the fade gain stays within 0 to 1, so no output is louder than the take
// (a 5 V sine), forwards and backwards, in both modes.
TEST_F(LoopcatchEngine, TheCrossfadeGainStaysWithinZeroAndOne) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  auto sine = [](int64_t n) { return 0.5f * static_cast<float>(std::sin(n * 0.0142475857)); };
  for (int32_t mode : {0, 1}) {
    for (float crossfade : {0.01f, 1e-30f, 1e-40f, -1e-30f, -0.01f, kInf, kNaN}) {
      for (float volts : {6.0f, -6.0f, 3.7f}) {
        Rig rig(library, false, Blocks());
        rig.Volts(kPinLoopPoint, 0.0f);
        rig.Set(kPinCrossfade, crossfade);
        rig.Enum(kPinCrossfadeMode, mode);
        RecordTake(rig, 20000, sine);
        rig.Volts(kPinPitch, volts);
        const int64_t g = Gate(rig);
        rig.Run(30000);
        for (int64_t j = g; j < rig.Frames(); ++j) {
          ASSERT_LE(std::fabs(rig.Out(kPinOutputL, j)), 0.5f)
              << mode << " " << crossfade << " " << volts << " V, frame " << j - g;
        }
      }
    }
  }
}

TEST_F(LoopcatchEngine, WithoutCrossfadeOrWithZeroCrossingSnapTheSeamIsAHardCut) {
  for (bool snap : {false, true}) {
    Rig rig(library, false, Blocks());
    rig.Volts(kPinCrossfade, snap ? 5.0f : 0.0f);
    rig.Enum(kPinFindZeroX, snap ? 1 : 0);
    RecordTake(rig, 5001, Square);
    const int64_t g = Gate(rig);
    rig.Run(5100);
    for (int64_t j = 0; j < 5000; ++j) ASSERT_EQ(rig.Out(kPinOutputL, g + j), Square(j)) << j;
    EXPECT_EQ(rig.Out(kPinOutputL, g + 5000), Square(1100));
  }
}

TEST_F(LoopcatchEngine, FindZeroXTurnedOnSnapsTheLoopPointOnce) {
  Rig rig(library, false, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  RecordTake(rig, 5001, Square);
  Gate(rig);
  rig.Run(100);
  // Moved while playing with the snap Off: 0.3 x 5001, not snapped.
  rig.Volts(kPinLoopPoint, 3.0f);
  rig.Run(100);
  rig.Enum(kPinFindZeroX, 1);  // 1500.3 snaps forward to 1600
  const int64_t from = rig.Frames();
  rig.Run(5000);
  int64_t wrap = -1;
  for (int64_t j = from; j < rig.Frames() && wrap < 0; ++j) {
    if (rig.Out(kPinSync, j) == 1.0f) wrap = j;
  }
  ASSERT_GT(wrap, 0);
  EXPECT_FLOAT_EQ(rig.Out(kPinReadPosOut, wrap), 1600 * 0.0001f);
  EXPECT_EQ(rig.Out(kPinOutputL, wrap + 1), Square(1600));
}

TEST_F(LoopcatchEngine, ZeroCrossingSearchStopsAtTheZeroedSpareFrames) {
  // A full buffer of 3000 frames (68.03 ms), all positive: the loop point
  // runs to the first spare frame, 3000, and so does the end. (With the loop
  // point not before the end, only a full loop plays, so one block does all.)
  Rig rig(library, true, Blocks(4096));
  rig.Float(kPinMaxSampleMs, 68.03f);
  rig.Volts(kPinCrossfade, 0.0f);
  RecordTake(rig, 3001, [](int64_t) { return 0.25f; });
  const int64_t g = Gate(rig);
  rig.Run(4000);
  for (int64_t j = 0; j < 3000; ++j) ASSERT_EQ(rig.Out(kPinOutputL, g + j), 0.25f) << j;
  for (int64_t j = 3000; j < 4000; ++j) ASSERT_EQ(rig.Out(kPinOutputL, g + j), 0.0f) << j;
  // From the wrap on the position stays at 3000 and pulses on every frame.
  EXPECT_EQ(rig.Out(kPinSync, g + 3000), 1.0f);
  EXPECT_EQ(rig.Out(kPinSync, g + 3001), 1.0f);
}

TEST_F(LoopcatchEngine, ReadPosJumpScalesByTheLengthWithoutAddingTheStart) {
  Rig rig(library, true, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  rig.Enum(kPinLoop, 0);
  RecordTake(rig, 100000, Noise, 64);
  // Start 2 V over 100001 frames; the end 100000 lies on a zero (past the
  // take) and stays.
  rig.Volts(kPinStartPoint, 2.0f);
  Gate(rig);
  rig.Run(64);
  rig.Volts(kPinReadPos, 7.5f);
  const int64_t jump = rig.Frames();
  rig.Run(64);
  const double start = static_cast<double>(2.0f * 0.1f) * 100001.0;
  const double pos = (100000.0 - start) * (7.5f * 0.1f);
  EXPECT_FLOAT_EQ(rig.Out(kPinReadPosOut, jump), static_cast<float>(pos * 0.0001));
  EXPECT_FLOAT_EQ(rig.Out(kPinReadPosOut, jump + 1), static_cast<float>((pos + 1.0) * 0.0001));
}

TEST_F(LoopcatchEngine, StereoOverdubAddsFromThePlayingFrameAndWrapsInTheLoop) {
  Rig rig(library, true, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  rig.Volts(kPinLoopPoint, 0.0f);
  RecordTake(rig, 4000, Square);  // loop 0 snaps to 100; the end 4000 is a zero
  rig.Enum(kPinRecMode, 1);
  Gate(rig);
  rig.Run(1234);
  // Overdub 0.125 on both channels for 3000 frames while playing.
  rig.Set(kPinInputL, 0.125f);
  rig.Set(kPinInputR, 0.125f);
  rig.Set(kPinRecord, 1.0f);
  const int64_t dub = rig.Frames();
  rig.Run(3000);
  rig.Set(kPinRecord, 0.0f);
  rig.Set(kPinInputL, 0.0f);
  rig.Set(kPinInputR, 0.0f);
  rig.Run(64);
  // The outputs carry the mixed buffer; the right buffer held 0 before.
  EXPECT_EQ(rig.Out(kPinOutputL, dub), Square(1234) + 0.125f);
  EXPECT_EQ(rig.Out(kPinOutputR, dub), 0.125f);
  // Written: 1234 .. 4000, then from the loop index 100 on: 3000 frames.
  const int64_t start = Retrigger(rig);
  rig.Run(4000);
  for (int64_t j = 0; j < 3999; ++j) {
    const bool dubbed = (j >= 1234 && j <= 4000) || (j >= 100 && j < 333);
    ASSERT_EQ(rig.Out(kPinOutputR, start + j), dubbed ? 0.125f : 0.0f) << j;
  }
}

TEST_F(LoopcatchEngine, TwoChannelOverdubOnAnEmptyBufferReplaces) {
  Rig rig(library, true, Blocks());
  rig.Volts(kPinCrossfade, 0.0f);
  rig.Enum(kPinRecMode, 1);
  RecordTake(rig, 3000, Square);
  const int64_t g = Gate(rig);
  rig.Run(64);
  EXPECT_FLOAT_EQ(rig.Out(kPinSamplesOut, g), 3000 * 0.0001f);
}

}  // namespace
}  // namespace loopcatch
