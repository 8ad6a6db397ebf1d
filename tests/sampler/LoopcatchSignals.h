// Test signals and expected values for the Loopcatch tests, computed with
// plain double arithmetic from the engine's documented rules.
#pragma once

#include <cmath>
#include <cstdint>

namespace loopcatch {

// A square wave of period 100 frames, +0.25 for frames 0..49 of each period
// and -0.25 for 50..99: rising zero crossings at multiples of 100.
inline float Square(int64_t n) { return (n / 50) % 2 == 0 ? 0.25f : -0.25f; }

// Distinct, exactly representable values in -0.5 .. 0.5.
inline float Noise(int64_t n) { return static_cast<float>((n * 7919 + 13) % 2000 - 1000) / 2000.0f; }

// The speed for a "Pitch/Speed" value, straight from its definition: the
// table 2^(10x - 5) at x = i/256 - 1, linear in between.
inline float ExpectedSpeed(float value) {
  float sign = 1.0f;
  float x = value;
  if (std::isnan(x)) {
    x = 0.5f;
  } else {
    if (x < 0.0f) {
      sign = -1.0f;
      x = -x;
    }
    if (x > 1.0f) x = 0.5f;
  }
  auto entry = [](int i) {
    const float xi = static_cast<float>(i / 256.0 - 1.0);
    return static_cast<float>(std::pow(2.0, 10.0 * xi - 5.0));
  };
  const double p = (x + 1.0) * 256.0;
  const int i = static_cast<int>(p);
  if (i >= 512) return sign * entry(512);
  const double f = p - i;
  return static_cast<float>(sign * (entry(i) + f * (entry(i + 1) - entry(i))));
}

}  // namespace loopcatch
