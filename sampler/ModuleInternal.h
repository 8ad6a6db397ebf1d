// What the module's source files share: the AutoRec thresholds, the level
// scales of the outputs, and the position helpers. Only the module's own
// .cpp files include it.
#pragma once

#include <cstdint>

#include "../se_sdk/FloatMode.h"
#include "Module.h"
#include "SampleBuffers.h"

namespace loopcatch {

// AutoRec thresholds by "AutoRec Sensitivity" (host scale, 1.0 = 10 V): a
// take starts on a sample beyond the start level and counts the frames
// within the quiet level.
inline constexpr int32_t kSensitivities = 8;
inline constexpr float kAutoRecStart[kSensitivities] = {2e-8f, 2e-6f, 2e-5f, 2e-4f,
                                                        0.002f, 0.008f, 0.02f, 0.08f};
inline constexpr float kAutoRecQuiet[kSensitivities] = {1e-8f, 1e-6f, 1e-5f, 1e-4f,
                                                        0.001f, 0.004f, 0.01f, 0.04f};
inline constexpr float kLevelPerFrame = 0.0001f;    // "# Samples (1000s)" per frame
inline constexpr double kReadPosPerFrame = 0.0001;  // "Read Pos (1000s)" per frame

// Interpolated sample at position p (frames); positions whose pair of frames
// is not inside the allocation (NaN, beyond the spare frames) read as 0.
// `limit` is the capacity plus 15, or 0 without a buffer.
inline double Sample(const float* buffer, uint32_t limit, double p) {
  const int32_t i = FloatMode::Truncate(p);
  if (static_cast<uint32_t>(i) >= limit) return 0.0;
  const double f = p - i;
  return buffer[i] + f * (buffer[i + 1] - buffer[i]);
}

inline uint32_t ReadLimit(const float* buffer, int32_t frames) {
  return buffer != nullptr ? static_cast<uint32_t>(frames) + SampleBuffers::kSpareFrames - 1 : 0;
}

// A position limited to 0 .. top; NaN gives 0.
inline double Limit(double pos, double top) {
  if (!(pos >= 0.0)) return 0.0;
  return pos > top ? top : pos;
}

}  // namespace loopcatch

// One output frame's step of the position in the given loop mode; sets
// `pending` at a wrap, a turn or the stop.
template <int kLoop>
inline void Module::StepPosition(double& pos, float step, float& direction, int32_t& phase,
                                 int32_t& pending, double start, double loop, double end) {
  if constexpr (kLoop == kLoopOn) {
    if (loop < pos && pos < end) {
      pos += step;
    } else if (step >= 0.0f && pos >= end) {
      pos = pos - end + loop;
      phase = 1;
      pending = 1;
    } else if (step < 0.0f && pos <= loop) {
      if (phase == 1) {
        pos = end - (loop - pos);
        pending = 1;
      } else {
        // First pass backwards: the part before the loop point plays forwards.
        pos = pos - step;
        if (pos >= loop) {
          pos = end;
          phase = 1;
        }
      }
    } else {
      pos += step;
    }
  } else if constexpr (kLoop == kLoopAlternating) {
    const float s = step * direction;
    if (loop < pos && pos < end) {
      pos += s;
    } else if ((s >= 0.0f && pos >= end) || (s < 0.0f && pos <= loop)) {
      direction = -direction;
      pos = pos - s;
      pending = 1;
    } else {
      pos += s;
    }
  } else {
    if (phase != 0) return;  // finished: the position stays, the output is silent
    if ((step > 0.0f && pos >= end) || (step < 0.0f && pos <= start)) {
      phase = 2;
      pending = 1;
    } else {
      pos += step;
    }
  }
}

// The output at position `pos`: linear interpolation and, in Loop On without
// zero-crossing snap, the crossfade with the audio across the loop seam.
template <int kChannels>
inline void Module::ReadAt(const ReadView& view, double pos, float step, int32_t phase,
                           double& left, double& right) {
  const double p = pos < 0.0 ? 0.0 : pos;
  double l = loopcatch::Sample(view.left, view.limit, p);
  double r = 0.0;
  if constexpr (kChannels == 2) r = loopcatch::Sample(view.right, view.limit, p);
  if (view.fade) {
    double g = 0.0;
    double q = 0.0;
    bool fade = false;
    if (step > 0.0f && pos > view.xfadeOutStart) {
      g = (pos - view.xfadeOutStart) * view.xfadeStep;
      q = pos - view.xfadeOutStart + view.loopPos - view.xfadeLength;
      if (q < 0.0) q = 0.0;
      fade = true;
    } else if (step < 0.0f && phase == 1 && view.loopPos <= pos && pos < view.xfadeInEnd) {
      g = (view.xfadeInEnd - pos) * view.xfadeStep;
      q = view.endPos - (pos - view.loopPos);
      fade = true;
    }
    if (fade) {
      // A fade shorter than a step would push g past 1 (or, negative, below
      // 0); a gain that is not a number fades nothing.
      g = g > 0.0 ? (g < 1.0 ? g : 1.0) : 0.0;
      l = l + g * (loopcatch::Sample(view.left, view.limit, q) - l);
      if constexpr (kChannels == 2) r = r + g * (loopcatch::Sample(view.right, view.limit, q) - r);
    }
  }
  left = l;
  if constexpr (kChannels == 2) right = r;
}
