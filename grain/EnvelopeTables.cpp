/*
 * Keeps one heap block of four gain tables behind a mutex and a user count. Acquire runs Build
 * while still holding the lock, so a second thread gets the pointer only once the tables are
 * complete. Each successful Acquire needs one Release, and the last one frees the memory that
 * earlier pointers refer to.
 */
#include "EnvelopeTables.h"

#include <cmath>
#include <mutex>
#include <new>
#include <numbers>

namespace {

// Four tables side by side: ones, Sine, Rectified Sine, Triangle.
constexpr int32_t kTableCount = 4;

std::mutex tablesMutex;
float* tables = nullptr;
int32_t envelopeUsers = 0;

// The sine is taken in double of the single-precision angle and rounded back,
// so every build stores the same bits.
float Sine(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }

}  // namespace

const float* EnvelopeTables::Acquire() {
  std::lock_guard<std::mutex> lock(tablesMutex);
  if (envelopeUsers == 0) {
    tables = new (std::nothrow) float[kTableCount * kStride];
    // Returning before the count rises leaves it at 0, so the next Acquire tries the allocation
    // again.
    if (tables == nullptr) return nullptr;
    Build(tables);
  }
  ++envelopeUsers;
  return tables;
}

void EnvelopeTables::Release() {
  std::lock_guard<std::mutex> lock(tablesMutex);
  if (envelopeUsers <= 0) return;
  if (--envelopeUsers == 0) {
    delete[] tables;
    tables = nullptr;
  }
}

int32_t EnvelopeTables::Users() {
  std::lock_guard<std::mutex> lock(tablesMutex);
  return envelopeUsers;
}

void EnvelopeTables::Build(float* block) {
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
    // Adding 3π/2 turns the sine into minus the cosine: entry 0 gives about 0, entry 128 about
    // 0.5, entry 256 about 1.
    sine[i] = 0.5f + Sine(twoPi * position / kSteps + threeHalfPi) / 2.0f;
    rectified[i] = Sine(pi * position / kSteps);
    triangle[i] = i < 256 ? 2.0f * position / kSteps : 2.0f * (1.0f - position / kSteps);
  }
  for (int32_t t = 0; t < kTableCount; ++t) {
    block[t * kStride + kPoints] = block[t * kStride + kPoints - 1];
  }
}
