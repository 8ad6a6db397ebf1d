// Sifter's pin indices as the module describes them; no dependencies, so
// the benchmarks use it too.
#pragma once

#include <cstdint>

namespace sifter {

enum Pin : int32_t {
  kInput = 0,
  kPitch = 1,
  kGrainSize = 2,
  kGrainRate = 3,
  kPitchVar = 4,
  kGrainSizeVar = 5,
  kGrainRateVar = 6,
  kPhaseShift = 7,
  kOnOff = 8,
  kEnvelopeType = 9,
  kLatencyFactor = 10,
  kLatency = 11,
  kMaxBuffer = 12,
  kGrainPitch = 13,
  kOutput = 14,
};

}  // namespace sifter
