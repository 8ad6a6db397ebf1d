// The save worker of an owner instance: one thread, started at open, that
// writes every save of the instance in the order "Save" asked for them (so of
// two saves to one file the newer stays, and saves to different files all
// land), keeps a snapshot ready for the next save and frees what saves no
// longer need.
//
// The audio thread never waits for it: it queues fixed SaveJob records in a
// single-producer single-consumer ring, which the worker polls every 2 to
// 16 ms (less often the longer it is idle); the worker copies the take into
// the save's snapshot, and the audio thread copies only the stretches the
// recorder is about to overwrite before the copy reaches them (BeforeWrite). Nothing the
// audio thread calls allocates, frees, locks or makes a system call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SaveJob.h"

class SampleStore;
class SaveSnapshot;
class Wavefile;

class SaveWorker {
 public:
  SaveWorker() = default;
  ~SaveWorker() { Stop(nullptr); }
  SaveWorker(const SaveWorker&) = delete;
  SaveWorker& operator=(const SaveWorker&) = delete;

  // Open (not the audio thread): starts the thread; false when no thread or
  // memory can be had, and then every save is refused.
  // `capacity`: the frames of the sample buffers, for the first snapshot.
  bool Start(int32_t capacity);
  // Destruction (the audio thread no longer runs the instance): finishes the
  // copies, writes every save queued or waiting for a snapshot, and ends the
  // thread. Saves still waiting for a take to end are dropped. `store`: the
  // buffers saves waiting for a snapshot copy from (null: those are dropped).
  void Stop(SampleStore* store);
  // Owner's thread: the snapshot kept ready holds this many frames (the
  // sample buffers' capacity). Sets a number only.
  void Prepare(int32_t capacity) { wanted_.store(capacity, std::memory_order_relaxed); }

  // Owner's audio thread. Queues `job` (its path, rate, points and frames
  // set; frames above 0) to be written from a snapshot of the frames of
  // `store`'s current buffers as they are now. The module's `held` Wavefile
  // leaves with the job and `held` becomes the worker's placeholder, so the
  // module holds a file as after any save.
  void Save(SaveJob& job, std::shared_ptr<Wavefile>& held, SampleStore& store);
  // Owner's audio thread: the number of the newest save Save queued (or
  // left waiting); saves are numbered from 1 in the order "Save" asked.
  uint32_t Issued() const { return issued_; }
  // Any thread: the number of the newest save written and in place (0:
  // none); a save that failed leaves it as it was.
  uint32_t Landed() const { return landed_.load(std::memory_order_acquire); }
  // Owner's audio thread: starts a snapshot of the first `job.frames` frames
  // of `store`'s current buffers as they are now, for another thread to fill
  // and write (the worker does not); the module's file stays as it is.
  // `job.snapshot` then holds one use for that thread, which ends it after
  // SaveSnapshot::Fill. False (nothing started) while no snapshot is ready
  // or two copies run: try again at the next block.
  bool Copy(SaveJob& job, SampleStore& store);
  // Owner's audio thread: a save that waits for the take in progress to end;
  // TakeDeferred hands them back, oldest first, when it has.
  void Defer(const char* path);
  bool HasDeferred() const { return deferred_ > 0; }
  bool TakeDeferred(SaveJob& job);
  // Owner's audio thread, at the start of every block routine call: starts
  // saves that were waiting for a snapshot and lets go of completed copies.
  void Step(SampleStore* store);
  // Owner's audio thread: the recorder is about to write frame `index` of the
  // buffers whose left channel is `left`.
  void BeforeWrite(const float* left, int32_t index) {
    written_ = true;
    if (copies_ > 0) PreserveAll(left, index);
  }

 private:
  static constexpr uint32_t kQueueSize = 32;       // saves queued for the worker
  static constexpr int32_t kMaxCopies = 2;         // snapshots being copied at once
  static constexpr int32_t kMaxWaiting = 8;        // saves waiting for a snapshot or a take end
  static constexpr std::size_t kMaxSnapshots = 4;  // copies of the take alive at once

  // Audio thread.
  void PreserveAll(const float* left, int32_t index);
  bool Queue(SaveJob& job);
  bool StartCopy(SaveJob& job, SampleStore& store);
  SaveSnapshot* TakeReady(int32_t frames);
  void Preserving(SaveSnapshot* snapshot);
  void DropLatest();
  // Worker thread.
  void Run();
  void Maintain();

  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  // Stop's wake-up of the idle worker; the audio thread never touches them.
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<int32_t> wanted_{0};
  std::atomic<uint32_t> landed_{0};
  std::shared_ptr<Wavefile> placeholder_;

  // The ring: the audio thread fills jobs_[tail_], the worker empties
  // jobs_[head_]; each index is written by one side only.
  SaveJob jobs_[kQueueSize];
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
  // A snapshot ready to be taken by the audio thread (it holds one use).
  std::atomic<SaveSnapshot*> ready_{nullptr};
  std::vector<SaveSnapshot*> owned_;  // worker thread: every snapshot it made

  // Audio thread only.
  SaveSnapshot* copying_[kMaxCopies] = {};
  int32_t copies_ = 0;
  SaveSnapshot* latest_ = nullptr;  // snapshot of the latest save, one use held
  uint32_t latestGeneration_ = 0;   // store generation it was copied from
  int32_t latestFrames_ = 0;
  bool written_ = false;  // the recorder wrote since latest_ began
  uint32_t issued_ = 0;
  struct Waiting {
    SaveJob job;
    bool forTake;  // waits for the take in progress to end, else for a snapshot
  };
  Waiting waiting_[kMaxWaiting];
  int32_t waitingCount_ = 0;
  int32_t deferred_ = 0;  // entries of waiting_ that wait for the take
};
