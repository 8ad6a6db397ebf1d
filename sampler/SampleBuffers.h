// One pair of sample buffers, left and right channel, of a fixed capacity in
// frames. Each allocation holds 16 zeroed spare frames past the capacity, so
// interpolation and the zero-crossing search may read a little beyond the
// last frame. Created and freed outside the block routines only ([owner],
// [worker], or [audio] at a pin change that loads or reallocates).
#pragma once

#include <atomic>
#include <cstdint>

class SampleBuffers {
 public:
  static constexpr int32_t kSpareFrames = 16;
  // The largest capacity: capacity plus the spare frames fits 32 bits.
  static constexpr int32_t kMaxFrames = INT32_MAX - kSpareFrames;

  // Both buffers zeroed, or null when memory is short or `frames` is out of
  // range (below 0 or above kMaxFrames).
  static SampleBuffers* Create(int32_t frames);
  ~SampleBuffers();
  SampleBuffers(const SampleBuffers&) = delete;
  SampleBuffers& operator=(const SampleBuffers&) = delete;

  float* Left() const { return left; }
  float* Right() const { return right; }
  int32_t Frames() const { return frames; }

  // [any] Holders besides the store's current slot: followers playing these
  // buffers and save snapshots copying them, each through a BufferUse.
  std::atomic<int32_t> users{0};
  // Link of the store's list of buffers waiting to be freed (the owner's threads).
  SampleBuffers* nextRetired = nullptr;

 private:
  SampleBuffers(float* leftChannel, float* rightChannel, int32_t frameCount);

  float* left;
  float* right;
  int32_t frames;
};
