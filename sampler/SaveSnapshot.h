// The take as it was when "Save" turned On, for the save worker to write: a
// copy of both channels that the save worker makes while the owner goes on
// playing and recording. Before the recorder overwrites a frame whose stretch
// the copy has not reached, the owner's audio thread copies that stretch
// first (copy on write), so a take or an overdub started right after "Save"
// never reaches the file, and the audio thread's share is at most one
// stretch for each stretch it records into.
//
// Each stretch of kStretchFrames frames has a state that the two threads pass
// on with compare-and-swap, so the audio thread never waits:
//   pending -> worker -> done   the worker copies it
//   pending -> audio  -> done   the audio thread copies it before a write
//   worker  -> dirty            the recorder writes while the worker copies:
//                               the audio thread first puts the stretch
//                               aside, and the worker takes it from there
// The worker reads the take's frames, and the recorder writes them, through
// relaxed atomic accesses (plain loads and stores on x86), so the two may
// meet on one frame without a data race.
//
// Threads: created, reset and freed by the save worker; Begin runs on
// [audio], or on [worker] for a save that waited (which then offers the
// snapshot to the audio thread before it copies, see
// SaveWorker::OfferAndFill); Preserve on [audio]; Fill on [worker], or on the
// [host] thread SaveWorker::Copy hands the snapshot to (a host's state save).
// The holders count their uses in `users` through BufferUse handles.
#pragma once

#include <atomic>
#include <cstdint>

#include "BufferUse.h"
#include "SampleBuffers.h"

class SaveSnapshot {
 public:
  static constexpr int32_t kStretchFrames = 256;

  // Room for `capacity` frames, every stretch pending, or null when memory
  // is short. [worker]
  static SaveSnapshot* Create(int32_t capacity);
  ~SaveSnapshot();
  SaveSnapshot(const SaveSnapshot&) = delete;
  SaveSnapshot& operator=(const SaveSnapshot&) = delete;

  int32_t Capacity() const { return capacity; }

  // [worker] While nobody holds the snapshot: every stretch pending
  // again, for the next save.
  void Reset();

  // [audio] (or [worker], see above): starts a snapshot of the first `count` frames (at most the
  // capacity) of `take`, whose use (SampleStore::Acquire) the snapshot
  // takes over; the worker ends it once the copy is complete. Answers the
  // frames the snapshot holds.
  int32_t Begin(BufferUse<SampleBuffers> take, int32_t count);
  // [audio] The recorder is about to write frame `index` of the
  // buffers whose left channel is `channel`.
  void Preserve(const float* channel, int32_t index) {
    if (channel != sourceLeft || static_cast<uint32_t>(index) >= static_cast<uint32_t>(frames)) return;
    const uint8_t state = states[index / kStretchFrames].load(std::memory_order_acquire);
    if (state != kDone && state != kDirty) PreserveStretch(index / kStretchFrames);
  }
  // [audio] The copy is complete and needs no more preserving.
  bool Complete() const { return complete.load(std::memory_order_acquire); }

  // [worker] (or [host], see above): makes every frame of the snapshot ready (copies the
  // stretches nobody copied yet, waits a moment for one the audio thread is
  // copying) and ends the use of the source. Once done, returns at once.
  void Fill();
  // [worker] (or [host]) After Fill: the frames and the channels.
  int32_t Frames() const { return frames; }
  const float* Left() const { return left; }
  const float* Right() const { return right; }

  // [any] Uses counted by BufferUse. Holders: the worker's ready slot or the owner's latest save, the owner
  // while the copy runs, and every queued save that reads it. At 0 the
  // worker frees or reuses it.
  std::atomic<int32_t> users{0};

 private:
  enum State : uint8_t { kPending = 0, kWorker = 1, kAudio = 2, kDone = 3, kDirty = 4 };

  SaveSnapshot(float* leftChannel, float* rightChannel, std::atomic<uint8_t>* stretchStates,
               int32_t frameCapacity);
  void PreserveStretch(int32_t stretch);
  void FillStretch(int32_t stretch);
  // Frames of `stretch` within the snapshot, and where it begins.
  int32_t StretchLength(int32_t stretch) const;

  float* left;
  float* right;
  std::atomic<uint8_t>* states;  // one per stretch of the capacity
  int32_t capacity;
  // Set by Begin on the audio thread; the worker reads them after taking the
  // save that carries the snapshot from the queue.
  BufferUse<SampleBuffers> source;  // the use the worker ends
  const float* sourceLeft = nullptr;
  const float* sourceRight = nullptr;
  int32_t frames = 0;
  std::atomic<bool> complete{false};
  // A stretch the recorder wrote into while the worker copied it.
  float asideLeft[kStretchFrames] = {};
  float asideRight[kStretchFrames] = {};
};
