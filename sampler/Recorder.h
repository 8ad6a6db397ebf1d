// Loopcatch's recorder: AutoRec (the start and quiet levels by sensitivity,
// the run of quiet frames, the delay that ends a take), the record frame
// (a new take or an overdub), the end of a take and the buffers it writes.
// It knows nothing of the host and writes the take and its points into the
// Player, which plays them. A member without a tag is [audio]; nothing
// here allocates.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "../dsp/FloatMode.h"
#include "Player.h"
#include "SampleBuffers.h"

namespace loopcatch {

// AutoRec thresholds by "AutoRec Sensitivity" (host scale, 1.0 = 10 V): a
// take starts on a sample beyond the start level and counts the frames
// within the quiet level.
inline constexpr int32_t kSensitivities = 8;
inline constexpr float kAutoRecStart[kSensitivities] = {2e-8f,  2e-6f,  2e-5f, 2e-4f,
                                                        0.002f, 0.008f, 0.02f, 0.08f};
inline constexpr float kAutoRecQuiet[kSensitivities] = {1e-8f,  1e-6f,  1e-5f, 1e-4f,
                                                        0.001f, 0.004f, 0.01f, 0.04f};

// An input sample as the take keeps it: NaN and infinities as 0.
inline float Finite(float x) { return std::isfinite(x) ? x : 0.0f; }

// A take sample with input added; a sum past the largest float leaves the
// sample as it was.
inline float Mixed(float sample, float x) {
  const float sum = sample + x;
  return std::isfinite(sum) ? sum : sample;
}

// The recorder's write of a take sample: a save worker may be copying the
// frame at the same moment (a plain store on x86).
inline void StoreSample(float& sample, float x) {
  std::atomic_ref<float>(sample).store(x, std::memory_order_relaxed);
}

class Recorder {
 public:
  // The sensitivity as an index of the threshold tables (out-of-range
  // values clamp).
  int32_t SensitivityIndex() const {
    if (autoRecSensitivity < 0) return 0;
    return autoRecSensitivity < kSensitivities ? autoRecSensitivity : kSensitivities - 1;
  }
  float StartLevel() const { return kAutoRecStart[SensitivityIndex()]; }
  float QuietLevel() const { return kAutoRecQuiet[SensitivityIndex()]; }
  // A sample beyond the start level (host scale) starts an automatic take.
  static bool Loud(float x, float startLevel) { return x < -startLevel || x > startLevel; }
  // "Record" at `rec` takes the frame before playback may: a take runs, or
  // recording needs no sound, or the input (`loud`) starts one.
  bool Claims(float rec, bool loud) const { return rec != 0.0f && (recording == 1 || autoRec != 1 || loud); }
  // The frame records: "Record" high, room in buffers of `bufferSize`
  // frames, and the input loud, AutoRec Off, or a take running whose quiet
  // run has not passed the delay.
  bool Records(float rec, bool loud, int32_t bufferSize) const {
    return rec > 0.0f && bufferFull == 0 && bufferSize > 0 &&
           (loud || autoRec == 0 || (recording == 1 && quietRun <= autoRecDelay));
  }

  // The frame's input `x` (and `right` with two channels, both Finite)
  // into the take in `player`'s buffers; `firstFrame` after a frame that
  // did not record. Calls `beforeWrite(left, index)` before frame `index`
  // of the buffers whose left channel is `left` changes. True when a new
  // take began (the sample count went to 0).
  template <int kChannels, class Watch>
  bool RecordFrame(Player& player, bool firstFrame, float x, float right, float quietLevel,
                   Watch&& beforeWrite);
  // The take ends (the first frame after it that does not record): its
  // length without the quiet tail AutoRec waited for, and with the points
  // following the inputs (Edit Off) the whole take. An overdub keeps the
  // length and the points.
  template <int kChannels>
  void EndTake(Player& player);
  // "AutoRec Delay (beats)" at `tempo` (beats per minute; the default tempo
  // when it is not a positive number) and `sampleRate` (Hz) as quiet frames.
  void UpdateDelay(double tempo, float sampleRate);
  // `buffers` (or none) become the buffers of the take: what the recorder
  // has written and the player's take are cut to fit.
  void UseBuffers(Player& player, SampleBuffers* buffers) {
    const int32_t frames = buffers != nullptr ? buffers->Frames() : 0;
    if (writeIndex > frames) writeIndex = frames;
    player.UseBuffers(buffers != nullptr ? buffers->Left() : nullptr,
                      buffers != nullptr ? buffers->Right() : nullptr, frames);
  }

  // Pin values: the list inputs the recorder reads.
  int16_t recMode = 0;
  int16_t autoRec = 1;
  int16_t autoRecSensitivity = 4;
  int16_t autoRecBeats = 1;  // "AutoRec Delay (beats)", in quarter beats

  int32_t writeIndex = 0;  // frame the recorder writes next
  int32_t recording = 0;
  int32_t replaceTake = 0;
  int32_t bufferFull = 0;
  int32_t quietRun = 0;          // frames
  int32_t autoRecDelay = 11025;  // quiet frames that end an automatic take
};

template <int kChannels, class Watch>
inline bool Recorder::RecordFrame(Player& player, bool firstFrame, float x, float right, float quietLevel,
                                  Watch&& beforeWrite) {
  float* const bufferL = player.bufferL;
  float* const bufferR = player.bufferR;
  const int32_t bufferSize = player.bufferSize;
  if constexpr (kChannels == 2) {
    if (recMode != 0 && player.sampleCount != 0) {
      // Overdub: adds to the take from where playback had reached, wrapping
      // from the end index to the loop index.
      if (firstFrame) {
        recording = 1;
        writeIndex = FloatMode::Truncate(player.readPos);
      }
      beforeWrite(bufferL, writeIndex);
      if (static_cast<uint32_t>(writeIndex) < static_cast<uint32_t>(bufferSize)) {
        const float left = Mixed(bufferL[writeIndex], x);
        const float mixedRight = Mixed(bufferR[writeIndex], right);
        StoreSample(bufferL[writeIndex], left);
        StoreSample(bufferR[writeIndex], mixedRight);
        player.outL = left;
        player.outR = mixedRight;
      }
      writeIndex += 1;
      if (writeIndex > player.endIndex) writeIndex = player.loopIndex;
      return false;
    }
  }
  if (firstFrame) {
    recording = 1;
    if constexpr (kChannels == 2) {
      replaceTake = 1;
      player.loopIndex = 0;
      player.endIndex = 0;
    }
    player.sampleCount = 0;
    quietRun = 0;
    writeIndex = 0;
    player.endPos = 0.0;
    player.loopPos = 0.0;
    player.startPos = 0.0;
    player.samplesLevel = 0.0f;
  }
  beforeWrite(bufferL, writeIndex);
  if (writeIndex < bufferSize) {
    StoreSample(bufferL[writeIndex], x);
    if constexpr (kChannels == 2) StoreSample(bufferR[writeIndex], right);
  }
  writeIndex += 1;
  if (writeIndex >= bufferSize) bufferFull = 1;
  if (-quietLevel < x && x < quietLevel) {
    ++quietRun;
  } else {
    quietRun = 0;
  }
  return firstFrame;
}

template <int kChannels>
inline void Recorder::EndTake(Player& player) {
  if constexpr (kChannels == 1) {
    const int32_t tail = autoRec == 1 ? quietRun : 0;
    quietRun = tail;
    player.sampleCount = writeIndex - 1 - tail;
  } else {
    if (recording != 1) return;
    bufferFull = 0;
    recording = 0;
    if (recMode != 0 && replaceTake != 1) return;  // an overdub keeps length and points
    replaceTake = 0;
    player.sampleCount = writeIndex - (autoRec == 1 ? quietRun : 0);
    quietRun = 0;
  }
  // AutoRec switched on during a take may count more quiet frames than the
  // take holds; a reallocation may have left fewer frames than were written.
  if (player.sampleCount < 0) player.sampleCount = 0;
  if (player.sampleCount > player.bufferSize) player.sampleCount = player.bufferSize;
  bufferFull = 0;
  recording = 0;
  player.lastEnd = -1.0f;
  player.trigger = 1;
  if (player.edit == 0) {
    player.loopPos = 0.0;
    player.startPos = 0.0;
    if constexpr (kChannels == 2) player.endIndex = player.sampleCount;
    player.endPos = player.sampleCount;
  }
}

}  // namespace loopcatch
