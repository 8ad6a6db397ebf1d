// Loopcatch's recorder: the AutoRec delay.
#include "Recorder.h"

#include <cmath>
#include <cstdint>

namespace loopcatch {

namespace {

constexpr int32_t kAutoRecDelayWithoutBeats = 400;  // frames
constexpr double kDefaultTempo = 120.0;             // beats per minute

}  // namespace

void Recorder::UpdateDelay(double tempo, float sampleRate) {
  // A tempo that is not a positive number would give no sensible delay.
  if (!(tempo > 0.0) || !std::isfinite(tempo)) tempo = kDefaultTempo;
  if (autoRecBeats > 0) {
    const float beat = 60.0f / static_cast<float>(tempo);  // seconds
    const float frames = std::nearbyint(beat * sampleRate * static_cast<float>(autoRecBeats) * 0.25f);
    autoRecDelay = frames >= 2147483520.0f ? INT32_MAX : frames > 0.0f ? FloatMode::Truncate(frames) : 0;
  } else {
    autoRecDelay = kAutoRecDelayWithoutBeats;
  }
}

}  // namespace loopcatch
