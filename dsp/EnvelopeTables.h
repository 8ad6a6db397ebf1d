// The grain envelope shapes as tables of gains, laid out side by side in one
// block of floats that the caller allocates (kBlockFloats) and fills once
// with Build. A table is read at a position in table steps, 0 .. kSteps
// (512): 0 and 512 are the two ends of a grain, whatever its length in
// samples, so a grain of n samples steps 512 / n per sample. Every shape is a
// gain from 0 to 1 at the ends and 1 at the middle (256), and symmetric about
// it, so reading it forwards or backwards is the same.
//
// [any] Building calls the C library's sine but allocates nothing and locks
// nothing; picking a table is pointer arithmetic.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace dsp {

class EnvelopeTables {
 public:
  // Table entries 0 to 512 carry the shape; entry 513 repeats entry 512, so a
  // position that rounds up to exactly 512 still interpolates inside the table.
  static constexpr int32_t kPoints = 513;
  static constexpr int32_t kStride = kPoints + 1;
  // Positions per table: the envelope runs over 512 steps.
  static constexpr float kSteps = 512.0f;
  // Four tables side by side: ones, Sine, Rectified Sine, Triangle.
  static constexpr int32_t kTableCount = 4;
  static constexpr int32_t kBlockFloats = kTableCount * kStride;

  // Fills block[0 .. kBlockFloats - 1], entry i of each table being
  // the gain at table position i:
  // - ones: 1 everywhere (no envelope);
  // - Sine: 0.5 - 0.5 cos(2π i / 512), a raised cosine from 0 to 1 and back;
  // - Rectified Sine: sin(π i / 512), steep at the ends (the last entry a
  //   hair below 0, about -9e-8, since π in single precision lies a hair
  //   above π);
  // - Triangle: 2 i / 512 up to the middle, then 2 (1 - i / 512), exact.
  // The same bits in every build (see Sine).
  static void Build(float* block) {
    const float pi = std::numbers::pi_v<float>;
    const float twoPi = pi + pi;
    const float threeHalfPi = pi * 3.0f / 2.0f;
    float* ones = block;
    float* sine = block + 1 * kStride;
    float* rectified = block + 2 * kStride;
    float* triangle = block + 3 * kStride;
    for (int32_t i = 0; i < kPoints; ++i) {
      const float position = static_cast<float>(i);
      ones[i] = 1.0f;
      sine[i] = 0.5f + Sine(twoPi * position / kSteps + threeHalfPi) / 2.0f;
      rectified[i] = Sine(pi * position / kSteps);
      triangle[i] = i < 256 ? 2.0f * position / kSteps : 2.0f * (1.0f - position / kSteps);
    }
    for (int32_t t = 0; t < kTableCount; ++t) {
      block[t * kStride + kPoints] = block[t * kStride + kPoints - 1];
    }
  }

  // The table for an "Envelope Type" value in a built block: 1 Sine,
  // 2 Rectified Sine, 3 Triangle; any other value gives the table of ones
  // (no envelope).
  static const float* Pick(const float* block, int32_t envelopeType) {
    const bool shaped = envelopeType >= 1 && envelopeType <= 3;
    return block + (shaped ? envelopeType : 0) * kStride;
  }

 private:
  // The sine of `angle` (radians), taken in double of the single-precision
  // angle and rounded back, so every build stores the same bits.
  static float Sine(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }
};

}  // namespace dsp
