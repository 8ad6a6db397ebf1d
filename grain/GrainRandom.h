// Sifter's pseudo-random generator: a linear congruential generator whose
// state is kept per thread and shared by every instance on that thread.
#pragma once

#include <cstdint>

class GrainRandom {
 public:
  static constexpr int32_t kMax = 32767;

  // [any] Sets the calling thread's state (Open seeds it with the calendar
  // time).
  static void Seed(uint32_t seed) { state = seed; }
  // [any] Next value of the calling thread's sequence, 0 to 32767 (bits 16 to 30
  // of the new state).
  static int32_t Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFFu);
  }
  // A value from -spread to +spread, both ends included (single precision).
  static float Spread(float spread) {
    const float r = static_cast<float>(Next());
    return r / static_cast<float>(kMax) * spread * 2.0f - spread;
  }

 private:
  // A thread that never seeded starts at 1.
  static thread_local uint32_t state;
};
