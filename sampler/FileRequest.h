// One request of an owner's audio thread to its file worker: a save (the
// values of SaveJob) or a reload (its path, the buffers' capacity and the
// load number). A node of fixed size, which the worker allocates and keeps
// in a pool, so that the audio thread hands requests over without
// allocating; it travels between the two threads through lock-free stacks
// (PushRequests, TakeRequests) and comes back to the pool once done.
#pragma once

#include <atomic>
#include <cstdint>

#include "SaveJob.h"

struct FileRequest {
  enum Kind : uint8_t { kSave = 0, kLoad = 1 };
  // Who may touch the values: the audio thread may still change a request
  // that waits (coalescing a newer one into it) by taking it to kChanging
  // first; the worker takes it to kTaken before it reads the values.
  enum State : uint8_t { kWaiting = 0, kChanging = 1, kTaken = 2, kDone = 3 };

  SaveJob job;              // a load: job.path, job.frames (the capacity)
  uint32_t loadSerial = 0;  // a load: the owner's load number when asked
  Kind kind = kSave;
  bool needsSnapshot = false;  // a save the worker starts the copy of
  std::atomic<uint8_t> state{kDone};
  FileRequest* next = nullptr;  // link in the list or stack that holds it
};

// [any] Puts the list `first` … `last` (linked by next) on `stack`;
// lock-free, never waits for the taker.
inline void PushRequests(std::atomic<FileRequest*>& stack, FileRequest* first, FileRequest* last) {
  FileRequest* top = stack.load(std::memory_order_relaxed);
  do {
    last->next = top;
  } while (!stack.compare_exchange_weak(top, first, std::memory_order_release, std::memory_order_relaxed));
}

// [any] Takes everything on `stack`, the last pushed first (one taker per
// stack).
inline FileRequest* TakeRequests(std::atomic<FileRequest*>& stack) {
  if (stack.load(std::memory_order_relaxed) == nullptr) return nullptr;
  return stack.exchange(nullptr, std::memory_order_acquire);
}
