// The file workers of one module instance. Each runs on a thread of its own,
// started at once; nothing waits for one while the instance runs, but the
// instance does not end before its workers have: a host may unload the
// library right after closing the instance, and a worker still running its
// code would then crash the host (and lose the save it was writing).
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { JoinAll(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts `work` on a new thread; false (and nothing started) when no
  // thread or no memory can be had. Pin-change thread.
  template <typename Work>
  bool Start(Work work) {
    ReapFinished();
    try {
      auto done = std::make_unique<std::atomic<bool>>(false);
      std::atomic<bool>* flag = done.get();
      workers_.reserve(workers_.size() + 1);
      std::thread thread([work = std::move(work), flag]() mutable {
        work();
        flag->store(true, std::memory_order_release);
      });
      workers_.push_back({std::move(thread), std::move(done)});
      return true;
    } catch (...) {
      return false;
    }
  }

  // Joins the workers that have finished, which returns at once. Pin-change
  // thread.
  void ReapFinished();
  // Waits for every worker. Destruction only.
  void JoinAll();

 private:
  struct Worker {
    std::thread thread;
    std::unique_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};
