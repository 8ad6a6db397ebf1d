#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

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
