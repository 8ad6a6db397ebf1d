#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "Instance.h"

namespace allocationcounter {

std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> failFrom{0};
std::atomic<int64_t> failTo{-1};

namespace {

void* Allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    const int64_t n = allocations.fetch_add(1) + 1;
    if (n >= failFrom.load() && n <= failTo.load()) throw std::bad_alloc();
  }
  void* p = std::malloc(size > 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

int64_t CountedBlocks(std::initializer_list<modhost::Instance*> instances, int32_t blocks, int32_t n) {
  allocations = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    for (modhost::Instance* instance : instances) {
      EXPECT_EQ(instance->Dispatch(modhost::kIsIdle), 1);
      counting = true;
      instance->ProcessRaw(0, n);
      counting = false;
      instance->SetClock(instance->Clock() + static_cast<uint32_t>(n));
    }
  }
  return allocations.load();
}

}  // namespace allocationcounter

void* operator new(std::size_t size) { return allocationcounter::Allocate(size); }
void* operator new[](std::size_t size) { return allocationcounter::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocationcounter::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocationcounter::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
