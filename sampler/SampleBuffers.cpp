/*
 * Allocates and frees both channels as one unit: Create returns an object that owns the pair, or
 * null with nothing left allocated.
 */
#include "SampleBuffers.h"

#include <cstdlib>
#include <new>

SampleBuffers* SampleBuffers::Create(int32_t frames) {
  if (frames < 0 || frames > kMaxFrames) return nullptr;
  // 0 frames still ask for 16 floats, so null from calloc means failure.
  const std::size_t count = static_cast<std::size_t>(frames) + kSpareFrames;
  // calloc zeroes and checks count x size for overflow (32-bit targets).
  auto* left = static_cast<float*>(std::calloc(count, sizeof(float)));
  auto* right = static_cast<float*>(std::calloc(count, sizeof(float)));
  auto* buffers =
      left != nullptr && right != nullptr ? new (std::nothrow) SampleBuffers(left, right, frames) : nullptr;
  if (buffers == nullptr) {
    // free ignores null, so one failed channel needs no case.
    std::free(left);
    std::free(right);
  }
  return buffers;
}

SampleBuffers::SampleBuffers(float* leftChannel, float* rightChannel, int32_t frameCount)
    : left(leftChannel), right(rightChannel), frames(frameCount) {}

SampleBuffers::~SampleBuffers() {
  std::free(left);
  std::free(right);
}
