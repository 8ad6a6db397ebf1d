// Pitch and time units shared by Sifter's open and its block routines.
#pragma once

#include <cstdint>

namespace sifter {

// Speed ratios 2^(i/64 - 5): Pitch 0 V to 10 V in 640 steps, plus one entry
// above for the interpolation at 10 V.
inline constexpr int32_t kRatioEntries = 642;
inline constexpr float kRatioSteps = 640.0f;  // table steps per pin unit of Pitch
inline constexpr int32_t kRatioLast = 640;    // highest index the interpolation starts from
// Pitch in table steps is limited to ±2^24: beyond, every single is whole, so
// the fraction is 0 and the index sits at a table end anyway. NaN takes the
// lower end, where the index clamp puts it.
inline constexpr float kPitchStepsLimit = 16777216.0f;
inline constexpr float kUnitsPerSecond = 100.0f;  // pin units (10 ms) per second
inline constexpr float kUnitSeconds = 0.01f;      // seconds per pin unit

}  // namespace sifter
