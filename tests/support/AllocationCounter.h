// Counts every operator new of the test program (and can make some fail).
// On Linux a module library takes operator new from the program, so its
// allocations are counted too; a Windows module links its own runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace modhost {
class Instance;
}

namespace allocationcounter {

extern std::atomic<bool> counting;
extern std::atomic<int64_t> allocations;
// While counting, the allocations numbered failFrom … failTo (from 1) fail.
extern std::atomic<int64_t> failFrom;
extern std::atomic<int64_t> failTo;

// Runs `blocks` blocks of `n` frames through the process entry alone, each
// instance in turn, with every allocation counted, and returns the count.
// The inputs are what the buffers hold (the caller fills them with a normal
// block first); no events may be queued.
int64_t CountedBlocks(std::initializer_list<modhost::Instance*> instances, int32_t blocks, int32_t n);

}  // namespace allocationcounter
