// One reference to a SampleStore, as a move-only handle: the reference is
// dropped exactly once, by Reset or the destructor, and the last one dropped
// deletes the store with all its buffers. An instance's store slot (an
// atomic pointer, which a follower may fill before its lead opens) carries
// the instance's reference as a bare pointer: Release hands it to the slot,
// Adopt takes it back.
//
// [owner] Creating and dropping a reference allocates and frees; never
// inside a block routine.
#pragma once

#include <utility>

class SampleStore;

class StoreRef {
 public:
  StoreRef() = default;
  ~StoreRef() { Reset(); }
  StoreRef(const StoreRef&) = delete;
  StoreRef& operator=(const StoreRef&) = delete;
  StoreRef(StoreRef&& other) noexcept : target(std::exchange(other.target, nullptr)) {}
  StoreRef& operator=(StoreRef&& other) noexcept {
    if (this != &other) {
      Reset();
      target = std::exchange(other.target, nullptr);
    }
    return *this;
  }

  // [owner] A new, empty store held by this one reference; an empty handle
  // when memory is short.
  static StoreRef Create();
  // [owner] Another reference to `store` (null: an empty handle).
  static StoreRef Share(SampleStore* store);
  // [owner] Takes over a reference carried as a bare pointer (see Release).
  static StoreRef Adopt(SampleStore* store) { return StoreRef(store); }

  // [owner] Drops the reference; the handle is empty afterwards.
  void Reset();
  // [owner] Leaves the reference counted and the handle empty: the pointer
  // returned carries it to whoever adopts it.
  [[nodiscard]] SampleStore* Release() { return std::exchange(target, nullptr); }

  SampleStore* Get() const { return target; }
  SampleStore* operator->() const { return target; }
  SampleStore& operator*() const { return *target; }
  explicit operator bool() const { return target != nullptr; }

 private:
  explicit StoreRef(SampleStore* store) : target(store) {}

  SampleStore* target = nullptr;
};
