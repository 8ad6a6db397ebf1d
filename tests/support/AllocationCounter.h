// Counts every allocation and release of the test program's thread that
// arms the counter (and can make some allocations fail): operator new and
// delete everywhere, and on Linux outside the sanitizer builds also malloc,
// calloc, realloc and free, which the program interposes for every library
// it loads. A module library on Linux takes both from the program, so its
// allocations are counted too; a Windows module links its own runtime.
// Other threads (a module's file workers) are not counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace modhost {
class Instance;
}

namespace allocationcounter {

// Arms the counter on the thread that sets it.
extern thread_local bool counting;
extern std::atomic<int64_t> allocations;  // new, malloc, calloc, realloc
extern std::atomic<int64_t> frees;        // delete, free (of memory, not of null)
// While counting, the allocations numbered failFrom … failTo (from 1) fail.
extern std::atomic<int64_t> failFrom;
extern std::atomic<int64_t> failTo;

// Whether malloc and free are counted in this build.
bool CountsMalloc();

// Runs `blocks` blocks of `n` frames through the process entry alone, each
// instance in turn, with every allocation and release counted, and returns
// the count of both. The inputs are what the buffers hold (the caller fills
// them with a normal block first); no events may be queued.
int64_t CountedBlocks(std::initializer_list<modhost::Instance*> instances, int32_t blocks, int32_t n);

// Runs one block of `n` frames through the process entry, delivering the
// events queued before it (their pin changes run inside it), with every
// allocation and release counted; answers both counts. The frame itself
// releases one record for each event it delivers.
struct Counts {
  int64_t allocations;
  int64_t frees;
};
Counts CountedBlock(modhost::Instance& instance, int32_t n);

}  // namespace allocationcounter
