/*
 * Joins finished workers while closing the gaps they leave in the list, or waits for all of them;
 * it takes no lock, so calls must not overlap.
 */
#include "WorkerThreads.h"

void WorkerThreads::ReapFinished() {
  size_t kept = 0;
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker& w = workers_[i];
    // The acquire load pairs with the release store that ends the thread's work, so join() has
    // next to nothing left to wait for.
    if (w.done->load(std::memory_order_acquire)) {
      w.thread.join();
    } else {
      // A joinable thread must not be moved onto itself.
      if (kept != i) workers_[kept] = std::move(w);
      ++kept;
    }
  }
  workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(kept), workers_.end());
}

void WorkerThreads::JoinAll() {
  for (Worker& w : workers_) w.thread.join();
  workers_.clear();
}
