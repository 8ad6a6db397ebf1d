// The take as it was when "Save" turned On, for the save worker to write:
// a copy of both channels that the owner's audio thread fills a bounded
// stretch per block. A frame the recorder is about to overwrite ahead of the
// copy is preserved first (copy on write), so a take or an overdub started
// right after "Save" does not reach the file.
//
// Threads: created and freed by the save worker; the copy (Begin, Preserve,
// Step) runs on the owner's audio thread only; the worker reads the frames
// below Copied().
#pragma once

#include <atomic>
#include <cstdint>

class SampleBuffers;

class SaveSnapshot {
 public:
  // Room for `capacity` frames, or null when memory is short. Not on the
  // audio thread.
  static SaveSnapshot* Create(int32_t capacity);
  ~SaveSnapshot();
  SaveSnapshot(const SaveSnapshot&) = delete;
  SaveSnapshot& operator=(const SaveSnapshot&) = delete;

  int32_t Capacity() const { return capacity_; }

  // Audio thread. Starts copying the first `frames` frames (at most the
  // capacity) of `source`, whose use (SampleStore::Acquire) the copy takes
  // over and ends when it is done.
  // Answers the frames the copy will hold.
  int32_t Begin(SampleBuffers* source, int32_t frames);
  bool Copying() const { return source_ != nullptr; }
  // Audio thread: the recorder is about to write frame `index` of the
  // buffers whose left channel is `left`.
  void Preserve(const float* left, int32_t index) {
    if (index < front_ || index >= frames_ || left != sourceLeft_) return;
    PreserveFrame(index);
  }
  // Audio thread: copies up to `budget` frames; answers the frames copied.
  int32_t Step(int32_t budget);

  // Save worker: frames ready to be read, and the channels.
  int32_t Copied() const { return copied_.load(std::memory_order_acquire); }
  const float* Left() const { return left_; }
  const float* Right() const { return right_; }

  // Holders: the worker's ready slot or the owner's latest save, the copy
  // while it runs, and every queued save that reads it. At 0 the worker frees
  // or reuses it.
  std::atomic<int32_t> users{0};

 private:
  SaveSnapshot(float* left, float* right, uint32_t* preserved, int32_t capacity);
  void PreserveFrame(int32_t index);

  float* left_;
  float* right_;
  uint32_t* preserved_;  // one bit per frame preserved ahead of the copy front
  int32_t capacity_;
  // The copy in progress (audio thread only).
  SampleBuffers* source_ = nullptr;
  const float* sourceLeft_ = nullptr;
  int32_t front_ = 0;   // frames below it are copied
  int32_t frames_ = 0;  // frames to copy
  std::atomic<int32_t> copied_{0};
};
