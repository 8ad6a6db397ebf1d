// Loopcatch's pin indices as the module describes them; no dependencies, so
// the benchmarks use it too.
#pragma once

#include <cstdint>

namespace loopcatch {

enum Pin : int32_t {
  kInputL = 0, kInputR, kPitch, kGate, kRecord, kLoop, kStart, kLoopPoint, kEnd, kReadPos,
  kCrossfade, kFindZeroX, kFileName, kEdit, kSave, kReload, kRecMode, kAutoRec,
  kSensitivity, kAutoRecDelay, kOutputL, kOutputR, kSync, kReadPosOut, kSamplesOut,
  kMaxSampleMs, kReleaseMs, kCrossfadeMode,
};

}  // namespace loopcatch
