// Loopcatch's recorder alone, without the module or a host: a take recorded
// and read back, the AutoRec thresholds, the quiet run and the delay that
// end a take, the full buffer, and the overdub.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../../sampler/Player.h"
#include "../../sampler/Recorder.h"

namespace loopcatch {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMarker = 7.0f;  // what the buffers hold before a write

// A recorder and the player whose buffers (of `frames` frames, full of
// kMarker) it records into; the frames the recorder announced it would
// write, in order.
struct Rig {
  explicit Rig(int32_t frames, int32_t channelCount)
      : channels(channelCount),
        bufferL(frames + SampleBuffers::kSpareFrames, kMarker),
        bufferR(bufferL.size(), kMarker) {
    player.UseBuffers(bufferL.data(), bufferR.data(), frames);
  }

  // One frame as the module's lead plays it without a gate: "Record" at
  // `rec`, the input `x` (the right input its negation). True when the
  // frame recorded.
  bool Frame(float rec, float x) {
    const bool loud = Recorder::Loud(x, recorder.StartLevel());
    const bool records = recorder.Records(rec, loud, player.bufferSize);
    if (wasRecording && !records) {
      if (channels == 1) recorder.EndTake<1>(player);
      if (channels == 2) recorder.EndTake<2>(player);
    }
    if (records) {
      const auto watch = [this](const float* left, int32_t index) {
        EXPECT_EQ(left, bufferL.data());
        announced.push_back(index);
        if (static_cast<uint32_t>(index) < static_cast<uint32_t>(player.bufferSize)) {
          before.push_back(bufferL[index]);
        }
      };
      const float q = recorder.QuietLevel();
      const bool began = channels == 1 ? recorder.RecordFrame<1>(player, !wasRecording, x, 0.0f, q, watch)
                                       : recorder.RecordFrame<2>(player, !wasRecording, x, -x, q, watch);
      takesBegun += began ? 1 : 0;
    }
    wasRecording = records;
    return records;
  }

  int32_t channels;
  std::vector<float> bufferL;
  std::vector<float> bufferR;
  Player player;
  Recorder recorder;
  bool wasRecording = false;
  int32_t takesBegun = 0;
  std::vector<int32_t> announced;
  std::vector<float> before;
};

// Loud enough for AutoRec at the default sensitivity (beyond 0.002).
float RampSample(int32_t i) { return static_cast<float>(i + 16) / 4096.0f; }

TEST(RecorderTest, ARampRecordedReadsBackAndBecomesTheWholeTake) {
  constexpr int32_t kFrames = 1000;
  for (int32_t channels = 1; channels <= 2; ++channels) {
    for (int16_t autoRec : {int16_t{0}, int16_t{1}}) {
      Rig rig(4096, channels);
      rig.recorder.autoRec = autoRec;
      rig.player.loopPos = 55.0;  // any old points give way
      rig.player.endPos = 77.0;
      for (int32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(rig.Frame(1.0f, RampSample(i)));
      EXPECT_FALSE(rig.Frame(0.0f, 0.0f));  // "Record" low ends the take
      EXPECT_EQ(rig.takesBegun, 1);
      // One channel keeps one frame fewer than two of the same length.
      const int32_t kept = channels == 1 ? kFrames - 1 : kFrames;
      EXPECT_EQ(rig.player.sampleCount, kept);
      EXPECT_EQ(rig.player.startPos, 0.0);
      EXPECT_EQ(rig.player.loopPos, 0.0);
      EXPECT_EQ(rig.player.endPos, kept);
      EXPECT_EQ(rig.player.trigger, 1);
      EXPECT_EQ(rig.player.lastEnd, -1.0f);
      EXPECT_EQ(rig.recorder.recording, 0);
      // Each frame was announced before it was written, in order.
      ASSERT_EQ(rig.announced.size(), static_cast<size_t>(kFrames));
      for (int32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(rig.announced[i], i);
        EXPECT_EQ(rig.before[i], kMarker);
      }
      // The player reads the ramp back at each whole frame.
      for (int32_t i = 0; i < kFrames; ++i) {
        rig.player.readPos = i;
        if (channels == 1) rig.player.ReadMono();
        if (channels == 2) rig.player.ReadStereo();
        ASSERT_EQ(rig.player.outL, RampSample(i)) << i;
        if (channels == 2) {
          ASSERT_EQ(rig.player.outR, -RampSample(i)) << i;
        }
      }
      EXPECT_EQ(rig.bufferL[kFrames], kMarker);
    }
  }
}

TEST(RecorderTest, AutoRecThresholdsBySensitivity) {
  const float start[] = {2e-8f, 2e-6f, 2e-5f, 2e-4f, 0.002f, 0.008f, 0.02f, 0.08f};
  const float quiet[] = {1e-8f, 1e-6f, 1e-5f, 1e-4f, 0.001f, 0.004f, 0.01f, 0.04f};
  for (int16_t s = -3; s <= 12; ++s) {
    Recorder r;
    r.autoRecSensitivity = s;
    const int32_t row = s < 0 ? 0 : s > 7 ? 7 : s;  // out of range: the nearest row
    EXPECT_EQ(r.StartLevel(), start[row]) << s;
    EXPECT_EQ(r.QuietLevel(), quiet[row]) << s;
    const float level = start[row];
    EXPECT_FALSE(Recorder::Loud(level, level));
    EXPECT_FALSE(Recorder::Loud(-level, level));
    EXPECT_TRUE(Recorder::Loud(std::nextafter(level, kInf), level));
    EXPECT_TRUE(Recorder::Loud(-std::nextafter(level, kInf), level));
  }
}

TEST(RecorderTest, AutoRecWaitsForSoundAndEndsAfterTheDelay) {
  for (int32_t channels = 1; channels <= 2; ++channels) {
    for (int16_t sensitivity = 0; sensitivity < 8; ++sensitivity) {
      Rig rig(48000, channels);
      rig.recorder.autoRecSensitivity = sensitivity;
      rig.recorder.autoRecBeats = 0;
      rig.recorder.UpdateDelay(120.0, 44100.0f);
      ASSERT_EQ(rig.recorder.autoRecDelay, 400);
      const float loud = std::nextafter(rig.recorder.StartLevel(), kInf);
      // Armed, the input at the start level: nothing records.
      for (int32_t i = 0; i < 300; ++i) ASSERT_FALSE(rig.Frame(1.0f, rig.recorder.StartLevel()));
      // The first loud sample is frame 0 of the take.
      for (int32_t i = 0; i < 1000; ++i) ASSERT_TRUE(rig.Frame(1.0f, i % 2 == 0 ? loud : -loud));
      EXPECT_EQ(rig.bufferL[0], loud);
      // Silence (within the quiet level): 401 frames record, the next ends
      // the take and the silent tail is cut.
      const float silent = std::nextafter(rig.recorder.QuietLevel(), 0.0f);
      for (int32_t i = 0; i < 401; ++i) ASSERT_TRUE(rig.Frame(1.0f, silent)) << i;
      EXPECT_EQ(rig.recorder.quietRun, 401);
      EXPECT_FALSE(rig.Frame(1.0f, silent));
      EXPECT_EQ(rig.player.sampleCount, channels == 1 ? 999 : 1000) << sensitivity;
      EXPECT_EQ(rig.takesBegun, 1);
    }
  }
}

TEST(RecorderTest, QuietRunCountsOnlyFramesWithinTheQuietLevel) {
  Rig rig(4096, 1);
  const float quiet = rig.recorder.QuietLevel();
  rig.recorder.autoRec = 0;
  const float inputs[] = {0.0f,  std::nextafter(quiet, 0.0f), -std::nextafter(quiet, 0.0f), quiet, 0.0f,
                          -quiet};
  const int32_t runs[] = {1, 2, 3, 0, 1, 0};
  for (size_t i = 0; i < std::size(inputs); ++i) {
    rig.Frame(1.0f, inputs[i]);
    EXPECT_EQ(rig.recorder.quietRun, runs[i]) << i;
  }
}

TEST(RecorderTest, DelayFromBeatsAndTempo) {
  struct Case {
    int16_t beats;  // quarter beats
    double tempo;   // beats per minute
    float rate;     // Hz
    int32_t frames;
  };
  const Case cases[] = {
      {4, 120.0, 44100.0f, 22050},                                    // one beat at 120 bpm: half a second
      {1, 120.0, 44100.0f, 5512},                                     // 5512.5 rounds to even
      {16, 60.0, 48000.0f, 192000},       {0, 120.0, 44100.0f, 400},  // no beats: 400 frames
      {4, std::nan(""), 44100.0f, 22050},  // a tempo that is not a positive number: 120 bpm
      {4, -90.0, 44100.0f, 22050},        {4, 0.0, 44100.0f, 22050},
      {4, 1e-30, 44100.0f, INT32_MAX},  // beyond every count
  };
  for (const Case& c : cases) {
    Recorder r;
    r.autoRecBeats = c.beats;
    r.UpdateDelay(c.tempo, c.rate);
    EXPECT_EQ(r.autoRecDelay, c.frames) << c.beats << " " << c.tempo;
  }
}

TEST(RecorderTest, AFullBufferEndsTheTakeAndTheNextFrameStartsAnother) {
  Rig rig(64, 1);
  rig.recorder.autoRec = 0;
  for (int32_t i = 0; i < 64; ++i) ASSERT_TRUE(rig.Frame(1.0f, RampSample(i)));
  EXPECT_EQ(rig.recorder.bufferFull, 1);
  EXPECT_FALSE(rig.Frame(1.0f, 0.5f));  // the frame after the last buffer frame
  EXPECT_EQ(rig.player.sampleCount, 63);
  EXPECT_EQ(rig.recorder.bufferFull, 0);
  EXPECT_TRUE(rig.Frame(1.0f, 0.5f));  // and a new take overwrites from frame 0
  EXPECT_EQ(rig.takesBegun, 2);
  EXPECT_EQ(rig.bufferL[0], 0.5f);
  EXPECT_EQ(rig.player.sampleCount, 0);
}

TEST(RecorderTest, OverdubAddsFromThePlayPositionAndWrapsInsideTheLoop) {
  constexpr int32_t kTake = 3000;
  constexpr int32_t kLoopIndex = 1000;
  constexpr int32_t kEndIndex = 1300;
  constexpr int32_t kFrames = 500;
  Rig rig(4096, 2);
  for (int32_t i = 0; i < kTake; ++i) {
    rig.bufferL[i] = 0.25f;
    rig.bufferR[i] = -0.25f;
  }
  Player& p = rig.player;
  p.sampleCount = kTake;
  p.loopIndex = kLoopIndex;
  p.endIndex = kEndIndex;
  p.loopPos = kLoopIndex;
  p.endPos = kEndIndex;
  p.readPos = 1234.7;
  rig.recorder.recMode = 1;
  rig.recorder.autoRec = 0;
  // The documented walk: from the frame playback reached, one frame per
  // output frame, from the frame after the end index back to the loop index.
  std::vector<int32_t> adds(kTake, 0);
  for (int32_t i = 0, at = 1234; i < kFrames; ++i) {
    ++adds[at];
    at = at + 1 > kEndIndex ? kLoopIndex : at + 1;
  }
  for (int32_t i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(rig.Frame(1.0f, 0.125f));
    const int32_t at = rig.announced.back();
    ASSERT_EQ(p.outL, rig.bufferL[at]);  // the mix is what plays
    ASSERT_EQ(p.outR, rig.bufferR[at]);
  }
  EXPECT_FALSE(rig.Frame(0.0f, 0.0f));
  for (int32_t i = 0; i < kTake; ++i) {
    ASSERT_EQ(rig.bufferL[i], 0.25f + 0.125f * adds[i]) << i;
    ASSERT_EQ(rig.bufferR[i], -0.25f - 0.125f * adds[i]) << i;
  }
  // Length and points stay; nothing restarts.
  EXPECT_EQ(p.sampleCount, kTake);
  EXPECT_EQ(p.loopPos, kLoopIndex);
  EXPECT_EQ(p.endPos, kEndIndex);
  EXPECT_EQ(p.trigger, 0);
  EXPECT_EQ(rig.takesBegun, 0);

  // Into an empty take an overdub replaces.
  Rig empty(4096, 2);
  empty.recorder.recMode = 1;
  empty.recorder.autoRec = 0;
  for (int32_t i = 0; i < 10; ++i) empty.Frame(1.0f, 0.125f);
  EXPECT_EQ(empty.bufferL[0], 0.125f);
  EXPECT_EQ(empty.recorder.replaceTake, 1);
  EXPECT_FALSE(empty.Frame(0.0f, 0.0f));
  EXPECT_EQ(empty.player.sampleCount, 10);
}

}  // namespace
}  // namespace loopcatch
