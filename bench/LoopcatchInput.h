// The input the Loopcatch benchmarks record and play.
#pragma once

#include <cstdint>

namespace loopcatch {

// A square wave of period 100 frames, +0.25 for frames 0..49 of each period
// and -0.25 for 50..99: rising zero crossings at multiples of 100.
inline float Square(int64_t n) { return (n / 50) % 2 == 0 ? 0.25f : -0.25f; }

}  // namespace loopcatch
