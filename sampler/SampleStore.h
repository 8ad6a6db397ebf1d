// The recording that an owner instance and its followers share: the current
// sample buffers, the owner's frame count and take flag, and the buffers that
// a reallocation replaced, kept until nobody plays them any more.
//
// Threads: the owner changes the store at open ([owner]) and on its audio
// thread (pin changes, its block routines: [audio]); followers may read it
// from other threads at the same time. Nothing here allocates, frees or
// locks except FreeRetired and PublishLoad (and the StoreRef that drops the
// last reference), which never run inside a block routine.
#pragma once

#include <atomic>
#include <cstdint>

#include "BufferUse.h"
#include "SampleBuffers.h"
#include "StoreRef.h"

class LoadJob;

// Held by StoreRef handles, the instances' references: the last one dropped
// deletes the store with all its buffers.
class SampleStore {
 public:
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  // [audio] (or [owner] at open): makes `buffers` (null: no memory) current and moves the
  // replaced ones to the retired list; frees nothing, so block routines may
  // call it.
  void Install(SampleBuffers* buffers);
  // [owner], or [audio] at a pin change that reallocates the buffers (outside
  // the block routines): frees the retired buffers
  // that nobody uses any more.
  void FreeRetired();

  // [audio] Takes the retired list (linked by nextRetired) away, for
  // a host that frees it off the audio thread once nobody uses the buffers.
  SampleBuffers* DetachRetired() {
    SampleBuffers* list = retired;
    retired = nullptr;
    return list;
  }

  // [audio] (or [worker] at the worker's stop): puts buffers (linked by nextRetired) back on the
  // retired list, for FreeRetired or the store's end.
  void KeepRetired(SampleBuffers* list);
  // [any] Whether nobody can reach `buffers` any more (replaced ones:
  // no use counted and no Acquire under way), so they may be freed.
  bool Unreachable(const SampleBuffers* buffers) const;

  // [any] A use of the current buffers (empty when there are none); the
  // handle gives it back and never frees. Lock-free.
  BufferUse<SampleBuffers> Acquire();
  // [any] Changes with every Install: a follower whose copy is older re-acquires.
  uint32_t Generation() const { return generation.load(std::memory_order_acquire); }

  // [audio] The owner's frame count and take flag as followers see
  // them. The release store makes the recorded samples visible with the count.
  void Publish(int32_t frames, int32_t recordingNow);
  int32_t SampleCount() const { return sampleCount.load(std::memory_order_acquire); }
  int32_t Recording() const { return recording.load(std::memory_order_relaxed); }

  // [worker] Hands a finished job to the owner. Of two jobs the owner has
  // not taken yet the one of the newer serial is kept, the other freed.
  void PublishLoad(LoadJob* job);
  // [audio] The finished job, or null; no wait, no free.
  LoadJob* TakeLoad();

 private:
  friend class StoreRef;
  SampleStore() = default;
  ~SampleStore();

  std::atomic<int32_t> refs{1};  // StoreRef handles
  std::atomic<SampleBuffers*> current{nullptr};
  std::atomic<uint32_t> generation{0};
  // Acquire calls between reading current and counting the use; FreeRetired
  // waits for none to be in that window before it trusts a zero use count.
  std::atomic<int32_t> acquiring{0};
  std::atomic<int32_t> sampleCount{0};
  std::atomic<int32_t> recording{0};
  SampleBuffers* retired = nullptr;  // the owner's threads only
  std::atomic<LoadJob*> finishedLoad{nullptr};
};
