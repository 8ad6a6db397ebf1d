// The table of playback speeds by pitch: 513 entries over "Pitch/Speed"
// values from -1.0 to 1.0 (host scale, 1.0 = 10 V) in steps of 1/256, each
// the speed 2^(10 x - 5) in recorded frames per output frame, so 1 V per
// octave with 5 V (0.5) the recorded speed. The owner fills the table once;
// the audio thread reads it with linear interpolation. Nothing here
// allocates.
#pragma once

#include <cmath>
#include <cstdint>

#include "FloatMode.h"

namespace dsp {

class PitchTable {
 public:
  static constexpr int32_t kSize = 513;

  // [owner] Fills `speeds` (kSize entries): entry i holds the speed of the
  // pitch i / 256 - 1, rounded to float.
  static void Fill(float* speeds) {
    for (int32_t i = 0; i < kSize; ++i) {
      const float x = static_cast<float>(i * 0.00390625 - 1.0);
      speeds[i] = static_cast<float>(std::pow(2.0, 10.0 * static_cast<double>(x) - 5.0));
    }
  }

  // [any] The speed of `pitch` (0.0 .. 1.0, host scale) from a filled
  // table: the entries either side of it mixed linearly in double, the last
  // entry from 1.0 on. Frames per output frame, from 1/32 at 0 V to 32 at
  // 10 V.
  static double Speed(const float* speeds, float pitch) {
    const double p = (pitch + 1.0) * 256.0;
    const int32_t i = FloatMode::Truncate(p);
    if (i >= kSize - 1) return speeds[kSize - 1];
    const double f = p - i;
    return speeds[i] + f * (speeds[i + 1] - speeds[i]);
  }
};

}  // namespace dsp
