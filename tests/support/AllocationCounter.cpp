/*
 * Replaces the global operator new and delete, and where the build allows it the C allocation
 * functions, with versions that count on an armed thread and hand the work to the underlying
 * allocator. Allocations pass through Count, which numbers them and refuses those inside the
 * failFrom … failTo window; delete and free pass through CountFree. The flag is per thread but the
 * totals are shared, so two armed threads would add to the same numbers. CountedBlocks and
 * CountedBlock zero the totals, arm the flag just around ProcessRaw and then read them.
 */
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "Instance.h"

// The sanitizers interpose malloc themselves: there only operator new counts.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define COUNTER_INTERPOSES_MALLOC 1
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;
void __libc_free(void* p) noexcept;
}
#else
#define COUNTER_INTERPOSES_MALLOC 0
#endif

namespace allocationcounter {

thread_local bool counting = false;
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> frees{0};
std::atomic<int64_t> failFrom{0};
// With failFrom at 0, this makes the window empty: every number from 1 up is above -1, so no
// allocation is refused.
std::atomic<int64_t> failTo{-1};

bool CountsMalloc() { return COUNTER_INTERPOSES_MALLOC == 1; }

namespace {

// Counts one allocation; false when it is to fail.
bool Count() {
  if (!counting) return true;
  // A refused request still takes a number and stays in the total. With failFrom 2 and failTo 3,
  // requests 1 and 4 succeed while 2 and 3 fail.
  const int64_t n = allocations.fetch_add(1) + 1;
  return n < failFrom.load() || n > failTo.load();
}

void CountFree(void* p) {
  if (counting && p != nullptr) frees.fetch_add(1);
}

void* RawMalloc(std::size_t size) {
#if COUNTER_INTERPOSES_MALLOC
  // Goes past the interposed malloc, which would count the same operator new a second time.
  return __libc_malloc(size);
#else
  return std::malloc(size);
#endif
}

void RawFree(void* p) {
#if COUNTER_INTERPOSES_MALLOC
  __libc_free(p);
#else
  std::free(p);
#endif
}

void* Allocate(std::size_t size) {
  if (!Count()) throw std::bad_alloc();
  // malloc(0) may return null, which the next line would take for exhausted memory.
  void* p = RawMalloc(size > 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) noexcept {
  CountFree(p);
  RawFree(p);
}

}  // namespace

int64_t CountedBlocks(std::initializer_list<modhost::Instance*> instances, int32_t blocks, int32_t n) {
  allocations = 0;
  frees = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    for (modhost::Instance* instance : instances) {
      // Checked before arming, so that nothing gtest or Dispatch allocates enters the totals.
      EXPECT_EQ(instance->Dispatch(modhost::kIsIdle), 1);
      counting = true;
      instance->ProcessRaw(0, n);
      counting = false;
      instance->SetClock(instance->Clock() + static_cast<uint32_t>(n));
    }
  }
  return allocations.load() + frees.load();
}

Counts CountedBlock(modhost::Instance& instance, int32_t n) {
  allocations = 0;
  frees = 0;
  counting = true;
  instance.ProcessRaw(0, n);
  counting = false;
  instance.SetClock(instance.Clock() + static_cast<uint32_t>(n));
  return {allocations.load(), frees.load()};
}

}  // namespace allocationcounter

#if COUNTER_INTERPOSES_MALLOC
extern "C" {
void* malloc(std::size_t size) noexcept { return allocationcounter::Count() ? __libc_malloc(size) : nullptr; }
void* calloc(std::size_t count, std::size_t size) noexcept {
  return allocationcounter::Count() ? __libc_calloc(count, size) : nullptr;
}
// Counts as one allocation and no release, even if the block moves. When refused, p is left
// untouched and still belongs to the caller.
void* realloc(void* p, std::size_t size) noexcept {
  return allocationcounter::Count() ? __libc_realloc(p, size) : nullptr;
}
void free(void* p) noexcept {
  allocationcounter::CountFree(p);
  __libc_free(p);
}
}
#endif

void* operator new(std::size_t size) { return allocationcounter::Allocate(size); }
void* operator new[](std::size_t size) { return allocationcounter::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    // Allocate reports failure by throwing, which must not leave a noexcept function.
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
void operator delete(void* p) noexcept { allocationcounter::Release(p); }
void operator delete[](void* p) noexcept { allocationcounter::Release(p); }
void operator delete(void* p, std::size_t) noexcept { allocationcounter::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { allocationcounter::Release(p); }
