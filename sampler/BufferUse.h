// One counted use of a shared set of buffers (SampleBuffers, SaveSnapshot:
// any type with a `std::atomic<int32_t> users`), as a move-only handle: the
// use is given back exactly once, by Reset or the destructor, whoever holds
// the handle by then. The holder of a use may read the buffers; the thread
// that frees them waits for the count to reach 0 (an acquire load), so the
// give-back is a release.
//
// [any] Every operation is lock-free, allocates nothing and may run on the
// audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

template <typename T>
class BufferUse {
 public:
  BufferUse() = default;
  ~BufferUse() { Reset(); }
  BufferUse(const BufferUse&) = delete;
  BufferUse& operator=(const BufferUse&) = delete;
  BufferUse(BufferUse&& other) noexcept : target(std::exchange(other.target, nullptr)) {}
  BufferUse& operator=(BufferUse&& other) noexcept {
    if (this != &other) {
      Reset();
      target = std::exchange(other.target, nullptr);
    }
    return *this;
  }

  // [any] Counts a new use of `buffers` (null: an empty handle). `order`:
  // relaxed where the caller already holds a use or alone reaches the
  // buffers; SampleStore::Acquire asks for sequential consistency, which its
  // hand-over of replaced buffers relies on.
  static BufferUse Begin(T* buffers, std::memory_order order = std::memory_order_relaxed) {
    if (buffers != nullptr) buffers->users.fetch_add(1, order);
    return BufferUse(buffers);
  }
  // [any] Takes over a use already counted, handed over as a bare pointer
  // (through an atomic slot between two threads); see Release.
  static BufferUse Adopt(T* buffers) { return BufferUse(buffers); }

  // [any] Another use of the same buffers (empty if this one is).
  BufferUse Share() const { return Begin(target); }
  // [any] Gives the use back; the handle is empty afterwards.
  void Reset() {
    if (target != nullptr) target->users.fetch_sub(1, std::memory_order_release);
    target = nullptr;
  }
  // [any] Leaves the use counted and the handle empty: the pointer returned
  // carries the use to whoever adopts it.
  [[nodiscard]] T* Release() { return std::exchange(target, nullptr); }

  T* Get() const { return target; }
  T* operator->() const { return target; }
  explicit operator bool() const { return target != nullptr; }

 private:
  explicit BufferUse(T* buffers) : target(buffers) {}

  T* target = nullptr;
};
