// The file worker of an owner instance: one thread, started at open, that
// writes every save of the instance in the order "Save" asked for them (so of
// two saves to one file the newer stays, and saves to different files all
// land), runs its reloads in the same order, keeps a snapshot ready for the
// next save and frees what the audio thread lets go of.
//
// The audio thread never waits for it and neither allocates, frees, locks
// nor makes a system call for it:
// - requests travel as FileRequest nodes from a pool the worker keeps
//   topped up; a save waiting for its copy, a reload waiting to run and a
//   save waiting for the take in progress take in a newer request of the
//   same kind and file, so a node is needed only for a new file or a save
//   whose copy begins at once; a "File Name" change (which loads the file
//   at once on the audio thread) makes sure a few nodes are at hand, so no
//   save is ever dropped;
// - the take is copied into the save's snapshot by the worker, the audio
//   thread copying only the stretches the recorder is about to overwrite
//   first (BeforeWrite). A save that finds no snapshot ready waits for the
//   worker to start its copy once one frees (at most kMaxSnapshots copies of
//   the take live at once); the worker starts it between two block routine
//   calls, or offers it to the next call, so it lands without more blocks;
// - replaced load jobs, the files they hold and replaced buffers go back to the
//   worker (Retire), which frees them once nobody uses them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BufferUse.h"
#include "FileRequest.h"
#include "SaveJob.h"
#include "SaveSnapshot.h"

class LoadJob;
class SampleBuffers;
class SampleStore;
class FileReader;

class SaveWorker {
 public:
  SaveWorker() = default;
  ~SaveWorker() { Stop(); }
  SaveWorker(const SaveWorker&) = delete;
  SaveWorker& operator=(const SaveWorker&) = delete;

  // [owner] At open: starts the thread for the owner of `takeStore`
  // (which outlives the worker); false when no thread or memory can be had,
  // and then every save and reload is refused. `capacity`: the frames of the
  // sample buffers, for the first snapshot.
  bool Start(int32_t capacity, SampleStore* takeStore);
  // [owner] At destruction (the audio thread no longer runs the instance): writes every
  // save asked for and ends the thread. Saves still waiting for a take to
  // end are dropped: the module ends the take first (Module::~Module).
  void Stop();
  // [audio] (or [owner] at open): the snapshot kept ready holds this many frames (the
  // sample buffers' capacity). Sets a number only.
  void Prepare(int32_t capacity) { wanted.store(capacity, std::memory_order_relaxed); }

  // [audio] Around each owner block routine call (the only
  // code that writes into the current buffers): the worker starts a copy
  // only outside them or announced to the next one.
  class Recording {
   public:
    explicit Recording(SaveWorker* owner) : worker(owner) {
      if (worker != nullptr) worker->inBlock.store(true);
    }
    ~Recording() {
      if (worker != nullptr) worker->inBlock.store(false);
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

   private:
    SaveWorker* worker;
  };

  // [audio] Saves the take as `values` describe it (path,
  // rate, points and frames set; frames above 0), from a snapshot of the
  // current buffers as they are now or, when none is ready, as they are when
  // one frees. The module's `held` Wavefile leaves for the worker and `held`
  // becomes the worker's placeholder, so the module holds a file as after
  // any save.
  void Save(const SaveJob& values, std::shared_ptr<FileReader>& held);
  // [worker] (or [host] for a host's state save): writes `n` frames of
  // `left` and `right` with the rate, points and loop type of `values` to
  // `target`, through Wavefile's encoding and a FileWriter. True when the
  // file is complete and in place; otherwise the file it would replace
  // stays. Allocates its conversion scratch.
  static bool WriteFile(const SaveJob& values, const char* target, const float* left, const float* right,
                        int32_t n);
  // [audio] The number of the newest save Save or
  // SaveDeferred sent (saves are numbered from 1 in the order they are
  // asked for; one that an earlier save serves keeps that one's number).
  uint32_t Issued() const { return issued; }
  // [any] The number of the newest save written and in place (0:
  // none); a save that failed leaves it as it was.
  uint32_t Landed() const { return landed.load(std::memory_order_acquire); }
  // [audio] A save of `path` that waits for the take in
  // progress to end; SaveDeferred starts them, oldest first, when it has.
  void Defer(const char* path);
  bool HasDeferred() const { return deferred != nullptr; }
  // [audio] (or [owner] at destruction): every deferred save with `values` (the path aside).
  void SaveDeferred(const SaveJob& values, std::shared_ptr<FileReader>& held);
  // [audio] Loads `path` into fresh buffers of `capacity`
  // frames; the result reaches the store (SampleStore::TakeLoad) tagged with
  // `serial`. A reload that has not begun yet takes this one's place.
  void Reload(const char* path, int32_t capacity, uint32_t serial);
  // [audio] At a "File Name" change: the nodes the next saves
  // and reloads need are at hand (allocating them only when the worker has
  // not kept up).
  void Reserve();
  // [audio] Load jobs (linked by nextSpent) and sample buffers
  // (linked by nextRetired) for the worker to free once nobody uses them.
  // False (nothing taken) when the worker is not running.
  bool Retire(LoadJob* jobs, SampleBuffers* buffers);
  // [audio] Starts a snapshot of the first `job.frames` frames
  // of the current buffers as they are now, for another thread to fill
  // and write (the worker does not); the module's file stays as it is.
  // `job.snapshot` then holds one use for that thread, which ends it after
  // SaveSnapshot::Fill. False (nothing started) while no snapshot is ready
  // or two copies run: try again at the next block.
  bool Copy(SaveJob& job);
  // [audio] At the start of every block routine call: takes
  // up a copy the worker started, lets go of completed copies and hands
  // over a save that waited for a node.
  void Step();
  // [audio] The recorder is about to write frame `index` of the
  // buffers whose left channel is `left`.
  void BeforeWrite(const float* left, int32_t index) {
    written = true;
    if (copies > 0) PreserveAll(left, index);
  }

 private:
  static constexpr int32_t kMaxCopies = 2;         // copies the audio thread begins at once
  static constexpr std::size_t kMaxSnapshots = 4;  // copies of the take alive at once
  static constexpr int32_t kSpareNodes = 32;       // nodes the worker keeps in the pool
  static constexpr int32_t kReserveNodes = 4;      // nodes a "File Name" change makes sure of

  // [audio]
  FileRequest* TakeNode();
  void GiveBack(FileRequest* node);
  void Send(FileRequest* node);
  void Dispatch(FileRequest* node);
  bool StartCopy(SaveJob& job);
  bool Coalesce(const SaveJob& values, std::shared_ptr<FileReader>& held, uint32_t serial);
  void FlushOverflow();
  void PreserveAll(const float* left, int32_t index);
  BufferUse<SaveSnapshot> TakeReady(int32_t frames);
  void Preserving(BufferUse<SaveSnapshot> use);
  // [worker]
  void Run();
  bool Cycle();
  void Receive();
  bool Handle(FileRequest* node);
  bool StartWaiting(FileRequest* node);
  BufferUse<SaveSnapshot> FreeSnapshot(int32_t frames);
  void OfferAndFill(const BufferUse<SaveSnapshot>& snapshot);
  void Recycle(FileRequest* node);
  void TopUp();
  void FreeRetired(bool all);
  void Maintain();

  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  // Stop's wake-up of the idle worker; the audio thread never touches them.
  std::mutex wakeMutex;
  std::condition_variable wake;
  std::atomic<int32_t> wanted{0};
  std::shared_ptr<FileReader> placeholder;
  SampleStore* store = nullptr;

  // Hand-overs. incoming: requests, the newest on top; free: the pool's
  // nodes; available: the nodes in free and spare together.
  std::atomic<FileRequest*> incoming{nullptr};
  std::atomic<FileRequest*> free{nullptr};
  std::atomic<int32_t> available{0};
  std::atomic<LoadJob*> spentLoads{nullptr};
  std::atomic<SampleBuffers*> retiredBuffers{nullptr};
  // Saves sent that wait for the worker to start their copy.
  std::atomic<int32_t> waiting{0};
  // Set by the Recording scope; the worker starts a copy only outside it.
  std::atomic<bool> inBlock{false};
  // A copy the worker started, for the next block routine call to preserve,
  // and a snapshot ready to be taken by the audio thread: each slot holds one
  // use (BufferUse::Release), which the taker adopts.
  std::atomic<SaveSnapshot*> offer{nullptr};
  std::atomic<SaveSnapshot*> ready{nullptr};

  // [worker] only.
  std::vector<SaveSnapshot*> owned;  // every snapshot it made
  FileRequest* queueHead = nullptr;  // requests received, oldest first
  FileRequest* queueTail = nullptr;
  SampleBuffers* retiredHeld = nullptr;  // buffers someone may still use

  // [audio] only.
  BufferUse<SaveSnapshot> copying[kMaxCopies + 2];  // begun here, offered, and a host's copy
  int32_t copies = 0;
  BufferUse<SaveSnapshot> latest;  // snapshot of the latest save
  uint32_t latestGeneration = 0;   // store generation it was copied from
  int32_t latestFrames = 0;
  bool written = false;  // the recorder wrote since latest began
  uint32_t issued = 0;
  std::atomic<uint32_t> landed{0};
  FileRequest* spare = nullptr;        // nodes taken from the pool
  FileRequest* deferred = nullptr;     // saves waiting for the take, oldest first
  FileRequest* lastWaiting = nullptr;  // the newest save sent to wait for a copy
  FileRequest* lastSent = nullptr;     // the newest save sent with its copy begun
  SaveJob lastSentValues;              // its values, and its snapshot
  const SaveSnapshot* lastSentSnapshot = nullptr;
  FileRequest* lastReload = nullptr;  // the newest reload sent
  // A save that found no node (only ever of the current path: a "File Name"
  // change hands it over), handed over at the next Step that finds one.
  bool overflowing = false;
  bool overflowForTake = false;  // it waits for the take in progress to end
  SaveJob overflow;
  // A reload that found no node, likewise.
  bool reloadOverflowing = false;
  uint32_t reloadOverflowSerial = 0;
  SaveJob reloadOverflow;
};
