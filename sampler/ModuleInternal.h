// What the module's source files share: the AutoRec thresholds, the level
// scales of the outputs, the position helpers, and the small members the
// loops inline. Only the module's own .cpp files include it.
#pragma once

#include <cstdint>

#include "../dsp/FloatMode.h"
#include "Module.h"
#include "ReadPosition.h"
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
inline constexpr float kLevelPerFrame = 0.0001f;    // "# Samples (1000s)" per frame
inline constexpr double kReadPosPerFrame = 0.0001;  // "Read Pos (1000s)" per frame

// The `limit` of a read (ReadView) in a buffer of `frames` frames, or 0
// without a buffer.
inline uint32_t ReadLimit(const float* buffer, int32_t frames) {
  return buffer != nullptr ? static_cast<uint32_t>(frames) + SampleBuffers::kSpareFrames - 1 : 0;
}

// A position limited to 0 .. top; NaN gives 0.
inline double Limit(double pos, double top) {
  if (!(pos >= 0.0)) return 0.0;
  return pos > top ? top : pos;
}

}  // namespace loopcatch

// Small members the block routines and the loops call per frame or per
// block; inline, so that every loop keeps them in its own code.

inline int32_t Module::SensitivityIndex() const {
  if (autoRecSensitivity < 0) return 0;
  return autoRecSensitivity < loopcatch::kSensitivities ? autoRecSensitivity : loopcatch::kSensitivities - 1;
}

inline loopcatch::ReadView Module::View() const {
  return loopcatch::ReadView{bufferL,
                             bufferR,
                             loopcatch::ReadLimit(bufferL, bufferSize),
                             loopMode == loopcatch::kLoopOn && findZeroX != 1 && xfade_.on == 1,
                             loopPos,
                             endPos,
                             xfade_};
}

inline void Module::ReleaseBookkeeping(float gate) {
  if (playState == kPlaying && gate == 0.0f) {
    if (lastGate == 0.0f) {
      --releaseCounter;
    } else {
      releaseCounter = releaseSamples;
    }
  }
}

// A Sync pulse: Step at its frame and again at the frame after, when it ends.
inline void Module::AnnounceSyncPulse(uint32_t time) {
  Announce(loopcatch::kPinSync, time, kStep);
  Announce(loopcatch::kPinSync, time + 1, kStep);
}
