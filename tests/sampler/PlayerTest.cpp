// Loopcatch's player alone, without the module or a host: the speed from
// "Pitch/Speed", the points and their snap to rising zero crossings, the
// positions each loop mode plays with their Sync pulses, the release after
// the gate falls, and the steady loop against the frame loop.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "../../sampler/Player.h"

namespace loopcatch {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t kBufferFrames = 4096;
constexpr int32_t kTake = 3003;   // frames; a point input of 1.0 is frame 3003
constexpr int32_t kLoopAt = 751;  // a Loop Point of 0.25 (0.25 x 3004)

// What the player reports, as frame numbers.
struct Heard {
  // Frame `n`'s FrameReport bits: a restart brings its own pulse.
  void Frame(int32_t n, int32_t report) {
    if ((report & kReportRestart) != 0) {
      restarts.push_back(n);
      pulses.push_back(n);
    }
    if ((report & kReportPulse) != 0) pulses.push_back(n);
  }
  std::vector<int32_t> pulses;
  std::vector<int32_t> restarts;
};

// A player over a take of kTake frames in buffers of kBufferFrames (and the
// spare frames), the left channel `left(i)` and the right its negation.
struct Rig {
  explicit Rig(const std::function<float(int32_t)>& left)
      : bufferL(kBufferFrames + SampleBuffers::kSpareFrames), bufferR(bufferL.size()) {
    for (int32_t i = 0; i < kBufferFrames; ++i) {
      bufferL[i] = left(i);
      bufferR[i] = -bufferL[i];
    }
    player.Open();
    player.UseBuffers(bufferL.data(), bufferR.data(), kBufferFrames);
    player.sampleCount = kTake;
    player.trigger = 1;  // as after a take: the first playing frame restarts
  }
  std::vector<float> bufferL;
  std::vector<float> bufferR;
  Player player;
  Heard heard;
};

// A rising ramp that tells every frame apart, with zeros on the loop and
// end frames so that the snap of a new play leaves the points there.
float Ramp(int32_t i) { return i == kLoopAt || i == kTake ? 0.0f : static_cast<float>(i + 1) / 65536.0f; }

PlayControls Controls(float pitch, float crossfade = 0.0f) {
  return PlayControls{0.0f, 1.0f, 0.25f, 0.5f, crossfade, pitch};
}

// Plays `frames` frames as the module's frame loop does with the gate held;
// the left output of each frame.
std::vector<float> PlayHeld(Rig& rig, const PlayControls& c, int32_t frames,
                            std::vector<float>* sync = nullptr) {
  std::vector<float> out;
  for (int32_t n = 0; n < frames; ++n) {
    Player& p = rig.player;
    float pulse = 0.0f;
    p.outL = 0.0;
    p.outR = 0.0;
    p.ReleaseBookkeeping(1.0f);
    p.playState = kPlaying;
    rig.heard.Frame(n, p.PlayFrame<1, true>(c, 1.0f, pulse));
    p.lastGate = 1.0f;
    out.push_back(static_cast<float>(p.outL));
    if (sync != nullptr) sync->push_back(pulse);
  }
  return out;
}

TEST(PlayerTest, SpeedFromPitchIsOneVoltPerOctaveWithTheSignForDirection) {
  struct Case {
    float pitch;
    float speed;
    float tolerance;
  };
  const Case cases[] = {
      {0.5f, 1.0f, 0.0f},    {-0.5f, -1.0f, 0.0f},     {0.0f, 1.0f / 32.0f, 0.0f},  {1.0f, 32.0f, 0.0f},
      {-1.0f, -32.0f, 0.0f}, {0.6f, 2.000176f, 1e-6f}, {-0.6f, -2.000176f, 1e-6f},  {1.2f, 1.0f, 0.0f},
      {-1.2f, -1.0f, 0.0f},  {kNaN, 1.0f, 0.0f},       {-0.0f, 1.0f / 32.0f, 0.0f},
  };
  Rig rig(Ramp);
  for (const Case& c : cases) {
    rig.player.SetSpeed(c.pitch);
    EXPECT_NEAR(rig.player.speed, c.speed, c.tolerance) << c.pitch;
  }
  // Without the table's memory every pitch plays at the recorded speed.
  Player bare;
  for (const Case& c : cases) {
    bare.SetSpeed(c.pitch);
    EXPECT_EQ(std::fabs(bare.speed), 1.0f) << c.pitch;
  }
}

TEST(PlayerTest, PointsFromTheInputsStayInsideTheTake) {
  struct Case {
    float start, end, loop;
    double startPos, loopPos, endPos;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 0.25f, 0.0, 751.0, 3003.0},    // 1.0 is the end of the take
      {0.5f, 0.25f, 0.9f, 750.0, 750.0, 750.0},   // the start and loop fall back to the end
      {-1.0f, 2.0f, kNaN, 0.0, 0.0, 3003.0},      // clamped; a NaN loop point is the start
      {0.1f, 0.5f, 0.05f, 300.4, 300.4, 1501.0},  // the loop point not before the start
  };
  Rig rig(Ramp);
  for (const Case& c : cases) {
    double start, loop, end;
    int32_t loopAt, endAt;
    rig.player.PointsFrom(c.start, c.end, c.loop, false, start, loop, end, loopAt, endAt);
    // The inputs are floats: 0.1f is 0.1 within 1.5e-9, so 3004 x 0.1f
    // is within 1e-5 frames of 300.4.
    EXPECT_NEAR(start, c.startPos, 1e-5) << c.start;
    EXPECT_NEAR(loop, c.loopPos, 1e-5) << c.loop;
    EXPECT_NEAR(end, c.endPos, 1e-5) << c.end;
    EXPECT_EQ(loopAt, static_cast<int32_t>(c.loopPos));
    EXPECT_EQ(endAt, static_cast<int32_t>(c.endPos));
  }
}

TEST(PlayerTest, SnapPutsLoopAndEndOnRisingZeroCrossings) {
  // A sine of 97 frames a period, never exactly 0 after frame 0.
  Rig rig([](int32_t i) { return static_cast<float>(std::sin(2.0 * std::numbers::pi * (i + 0.3) / 97.0)); });
  const std::vector<float>& b = rig.bufferL;
  for (float loopIn = 0.05f; loopIn < 0.9f; loopIn += 0.0731f) {
    double start, loop, end;
    int32_t loopAt, endAt;
    rig.player.PointsFrom(0.0f, loopIn + 0.1f, loopIn, true, start, loop, end, loopAt, endAt);
    EXPECT_GE(loopAt, static_cast<int32_t>(loopIn * (kTake + 1)));
    EXPECT_LT(b[loopAt - 1], 0.0f) << loopIn;
    EXPECT_GE(b[loopAt], 0.0f) << loopIn;
    EXPECT_LE(endAt, static_cast<int32_t>((loopIn + 0.1f) * (kTake + 1)));
    EXPECT_LE(b[endAt], 0.0f) << loopIn;
    EXPECT_GT(b[endAt + 1], 0.0f) << loopIn;
    EXPECT_EQ(loop, loopAt);
    EXPECT_EQ(end, endAt);
  }
}

TEST(PlayerTest, EachLoopModeStepsThePositionAsDocumented) {
  constexpr int32_t kLoopLength = kTake - kLoopAt;  // frames from the loop point to the end frame
  struct Case {
    const char* name;
    int16_t loopMode;
    float pitch;
    // The frame read on output frame f, or -1 for silence; whether f pulses.
    std::function<int32_t(int32_t)> read;
    std::function<bool(int32_t)> pulse;
  };
  const Case cases[] = {
      // The first pass from the start; every later pass from the loop point.
      {"On", kLoopOn, 0.5f,
       [](int32_t f) { return f <= kTake ? f : kLoopAt + (f - kTake - 1) % (kLoopLength + 1); },
       [](int32_t f) { return f == 0 || (f >= kTake && (f - kTake) % (kLoopLength + 1) == 0); }},
      // Up to the end, then back and forth between the end and the loop
      // point, turning one step inside.
      {"Alternating", kLoopAlternating, 0.5f,
       [](int32_t f) {
         if (f <= kTake) return f;
         const int32_t t = (f - kTake - 1) % (2 * kLoopLength);
         return t < kLoopLength ? kTake - 1 - t : kLoopAt + 1 + (t - kLoopLength);
       },
       [](int32_t f) { return f == 0 || (f >= kTake && (f - kTake) % kLoopLength == 0); }},
      // A one-shot backwards: from the end down to the start, then silence.
      {"Off backwards", kLoopOff, -0.5f, [](int32_t f) { return f <= kTake ? kTake - f : -1; },
       [](int32_t f) { return f == 0 || f == kTake; }},
      // At exactly 0 V a one-shot starts at the end (frame 3003, a zero),
      // which it reads once: its first step (1/32 forwards) stops it, with
      // a pulse on frame 0.
      {"Off at 0 V", kLoopOff, 0.0f, [](int32_t f) { return f == 0 ? kTake : -1; },
       [](int32_t f) { return f == 0; }},
  };
  for (const Case& c : cases) {
    Rig rig(Ramp);
    rig.player.loopMode = c.loopMode;
    constexpr int32_t kFrames = 3 * kTake;
    std::vector<float> sync;
    const std::vector<float> out = PlayHeld(rig, Controls(c.pitch), kFrames, &sync);
    for (int32_t f = 0; f < static_cast<int32_t>(out.size()); ++f) {
      const int32_t at = c.read(f);
      ASSERT_EQ(out[f], at < 0 ? 0.0f : rig.bufferL[at]) << c.name << " frame " << f;
      ASSERT_EQ(sync[f], c.pulse(f) ? 1.0f : 0.0f) << c.name << " frame " << f;
    }
    EXPECT_EQ(rig.heard.restarts, std::vector<int32_t>{0}) << c.name;
  }
}

TEST(PlayerTest, ReleasePlaysOnForItsFramesAfterTheGateFalls) {
  struct Case {
    int32_t releaseSamples;
    float gateAfter;
    int32_t framesPlayed;
  };
  const Case cases[] = {{100, 0.0f, 100}, {0, 0.0f, 0}, {1, 0.0f, 1}, {100, -0.1f, 0}};
  for (const Case& c : cases) {
    Rig rig(Ramp);
    Player& p = rig.player;
    p.releaseSamples = c.releaseSamples;
    int32_t played = 0;
    for (int32_t n = 0; n < 400; ++n) {
      const float gate = n < 50 ? 1.0f : c.gateAfter;
      float pulse = 0.0f;
      p.ReleaseBookkeeping(gate);
      const bool playing = p.Plays(gate);
      p.playState = playing ? kPlaying : kIdle;
      if (playing) rig.heard.Frame(n, p.PlayFrame<1, true>(Controls(0.5f), gate, pulse));
      p.lastGate = gate;
      if (n >= 50 && playing) ++played;
    }
    EXPECT_EQ(played, c.framesPlayed) << c.releaseSamples << " " << c.gateAfter;
  }
}

// The steady loop gives the frame loop's every bit while only the gate and
// the position move: across seams, fades, turns and the stop.
TEST(PlayerTest, SteadyLoopPlaysAsTheFrameLoop) {
  struct Case {
    int16_t loopMode;
    float pitch;
    float crossfade;
  };
  const Case cases[] = {{kLoopOn, 0.5f, 0.0f},           {kLoopOn, 0.537f, 0.2f}, {kLoopOn, -0.46f, 0.2f},
                        {kLoopAlternating, 0.61f, 0.0f}, {kLoopOff, 0.5f, 0.0f},  {kLoopOff, -0.55f, 0.1f}};
  const auto wave = [](int32_t i) { return static_cast<float>(std::sin(i * 0.0123) * 0.7); };
  for (int32_t channels = 1; channels <= 2; ++channels) {
    for (const Case& c : cases) {
      Rig frameRig(wave);
      Rig steadyRig(wave);
      for (Rig* r : {&frameRig, &steadyRig}) r->player.loopMode = c.loopMode;
      constexpr int32_t kBlock = 512;
      // Both start with one block of the frame loop (the restart), then the
      // steady rig plays on in the steady loop.
      PlayHeld(frameRig, Controls(c.pitch, c.crossfade), kBlock);
      PlayHeld(steadyRig, Controls(c.pitch, c.crossfade), kBlock);
      std::vector<float> gates(kBlock, 1.0f), left(kBlock), right(kBlock), sync(kBlock), position(kBlock);
      for (int32_t block = 1; block < 24; ++block) {
        Player& f = frameRig.player;
        // As the module does: after each pulse the steady loop is called
        // again for the rest of the block.
        PlayBlock out{gates.data(), left.data(),     channels == 2 ? right.data() : nullptr,
                      sync.data(),  position.data(), 0,
                      kBlock};
        while (out.frames > 0) {
          const int32_t pulseAt =
              channels == 1 ? steadyRig.player.RunSteady<1>(out) : steadyRig.player.RunSteady<2>(out);
          if (pulseAt < 0) break;
          ASSERT_GE(pulseAt, out.offset);
          ASSERT_LT(pulseAt, out.offset + out.frames);
          steadyRig.heard.Frame(pulseAt, kReportPulse);
          out.frames -= pulseAt + 1 - out.offset;
          out.offset = pulseAt + 1;
        }
        for (int32_t n = 0; n < kBlock; ++n) {
          float pulse = 0.0f;
          f.outL = 0.0;
          f.outR = 0.0;
          const int32_t report = channels == 1
                                     ? f.PlayFrame<1, true>(Controls(c.pitch, c.crossfade), 1.0f, pulse)
                                     : f.PlayFrame<2, true>(Controls(c.pitch, c.crossfade), 1.0f, pulse);
          frameRig.heard.Frame(n, report);
          ASSERT_EQ(std::bit_cast<uint32_t>(left[n]), std::bit_cast<uint32_t>(static_cast<float>(f.outL)))
              << c.loopMode << " " << c.pitch << " block " << block << " frame " << n;
          if (channels == 2) {
            ASSERT_EQ(right[n], static_cast<float>(f.outR));
          }
          ASSERT_EQ(position[n], static_cast<float>(f.readPos * kReadPosPerFrame));
          ASSERT_EQ(sync[n], pulse);
        }
      }
      EXPECT_EQ(steadyRig.heard.pulses, frameRig.heard.pulses) << c.loopMode << " " << c.pitch;
    }
  }
}

}  // namespace
}  // namespace loopcatch
