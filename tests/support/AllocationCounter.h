// Counts every operator new of the test program (and can make some fail).
// On Linux a module library takes operator new from the program, so its
// allocations are counted too; a Windows module links its own runtime.
#pragma once

#include <atomic>
#include <cstdint>

namespace allocationcounter {

extern std::atomic<bool> counting;
extern std::atomic<int64_t> allocations;
// While counting, the allocations numbered failFrom … failTo (from 1) fail.
extern std::atomic<int64_t> failFrom;
extern std::atomic<int64_t> failTo;

}  // namespace allocationcounter
