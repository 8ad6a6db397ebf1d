// Sifter's pin indices as the module describes them. No dependencies beyond
// <cstdint>: the module, its tests and its benchmarks all include it.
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
  kOutput = 14,    // self-duplicating: its copies follow it
  kPinCount = 15,  // pins described
};

}  // namespace sifter
