// Loopcatch's pin indices, as the host and the pin table number them. No
// dependencies: the module, its tests and the benchmarks share it.
#pragma once

#include <cstdint>

namespace loopcatch {

enum Pin : int32_t {
  kPinInputL = 0,
  kPinInputR = 1,
  kPinPitch = 2,
  kPinGate = 3,
  kPinRecord = 4,
  kPinLoop = 5,
  kPinStartPoint = 6,
  kPinLoopPoint = 7,
  kPinEndPoint = 8,
  kPinReadPos = 9,
  kPinCrossfade = 10,
  kPinFindZeroX = 11,
  kPinFileName = 12,
  kPinEdit = 13,
  kPinSave = 14,
  kPinReload = 15,
  kPinRecMode = 16,
  kPinAutoRec = 17,
  kPinAutoRecSensitivity = 18,
  kPinAutoRecDelay = 19,
  kPinOutputL = 20,
  kPinOutputR = 21,
  kPinSync = 22,
  kPinReadPosOut = 23,
  kPinSamplesOut = 24,
  kPinMaxSampleMs = 25,
  kPinReleaseMs = 26,
  kPinCrossfadeMode = 27,
  kPinCount = 28,
};

}  // namespace loopcatch
