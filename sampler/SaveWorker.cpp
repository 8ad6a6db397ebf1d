#include "SaveWorker.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "SampleStore.h"
#include "SaveSnapshot.h"
#include "Wavefile.h"

namespace {

// How often the worker looks for work: soon after a save, then less and less
// often while none comes, so that an idle instance costs next to nothing and
// a save still starts within 16 ms of "Save".
constexpr std::chrono::milliseconds kPollInterval{2};
constexpr std::chrono::milliseconds kIdlePollInterval{16};
// Destruction waits this long at most for a snapshot for a waiting save.
constexpr int32_t kStopSnapshotTries = 500;

}  // namespace

bool SaveWorker::Start(int32_t capacity) {
  if (running_.load()) return true;
  Prepare(capacity);
  try {
    placeholder_ = std::make_shared<Wavefile>(0, nullptr);
    owned_.reserve(kMaxSnapshots);
    Maintain();  // the first snapshot is ready before the first block
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    return false;
  }
  running_.store(true);
  return true;
}

void SaveWorker::Stop(SampleStore* store) {
  if (!running_.load()) return;
  // The saves that wait for a snapshot take one each as the worker makes
  // them; the worker finishes every copy and writes every queued save.
  for (int32_t tries = 0; tries < kStopSnapshotTries; ++tries) {
    Step(store);
    bool waiting = false;
    for (int32_t w = 0; w < waitingCount_; ++w) waiting = waiting || !waiting_[w].forTake;
    if (!waiting || store == nullptr) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  for (int32_t c = 0; c < copies_; ++c) {
    copying_[c]->users.fetch_sub(1, std::memory_order_release);
    copying_[c] = nullptr;
  }
  copies_ = 0;
  running_.store(false);
  {
    const std::lock_guard<std::mutex> lock(wakeMutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
  thread_.join();
  DropLatest();
  for (int32_t w = 0; w < waitingCount_; ++w) waiting_[w].job.drop.reset();
  waitingCount_ = 0;
  deferred_ = 0;
  ready_.store(nullptr);
  for (SaveSnapshot* s : owned_) delete s;
  owned_.clear();
  placeholder_.reset();
}

void SaveWorker::Save(SaveJob& job, std::shared_ptr<Wavefile>& held, SampleStore& store) {
  if (!running_.load(std::memory_order_relaxed) || job.frames <= 0) return;
  job.serial = ++issued_;
  job.drop = std::move(held);
  held = placeholder_;
  if (StartCopy(job, store)) return;
  // Of two waiting saves of one file the newer is kept; a full list gives
  // its last place to the newest.
  int32_t slot = waitingCount_ < kMaxWaiting ? waitingCount_ : kMaxWaiting - 1;
  for (int32_t w = 0; w < waitingCount_; ++w) {
    if (!waiting_[w].forTake && std::strcmp(waiting_[w].job.path, job.path) == 0) slot = w;
  }
  if (job.drop == nullptr) job.drop = std::move(waiting_[slot].job.drop);
  waiting_[slot].job = std::move(job);
  waiting_[slot].forTake = false;
  if (slot == waitingCount_) ++waitingCount_;
}

void SaveWorker::Defer(const char* path) {
  if (!running_.load(std::memory_order_relaxed) || waitingCount_ == kMaxWaiting) return;
  for (int32_t w = 0; w < waitingCount_; ++w) {
    if (waiting_[w].forTake && std::strcmp(waiting_[w].job.path, path) == 0) return;
  }
  ++deferred_;
  Waiting& entry = waiting_[waitingCount_++];
  std::strncpy(entry.job.path, path, SaveJob::kPathSize - 1);
  entry.job.path[SaveJob::kPathSize - 1] = '\0';
  entry.forTake = true;
}

bool SaveWorker::TakeDeferred(SaveJob& job) {
  for (int32_t w = 0; w < waitingCount_; ++w) {
    if (!waiting_[w].forTake) continue;
    std::memcpy(job.path, waiting_[w].job.path, SaveJob::kPathSize);
    --deferred_;
    for (int32_t v = w + 1; v < waitingCount_; ++v) waiting_[v - 1] = std::move(waiting_[v]);
    --waitingCount_;
    return true;
  }
  return false;
}

void SaveWorker::Step(SampleStore* store) {
  // Saves waiting for a snapshot, oldest first, while snapshots come.
  if (store != nullptr) {
    int32_t w = 0;
    while (w < waitingCount_) {
      if (waiting_[w].forTake || !StartCopy(waiting_[w].job, *store)) {
        ++w;
        continue;
      }
      for (int32_t v = w + 1; v < waitingCount_; ++v) waiting_[v - 1] = std::move(waiting_[v]);
      --waitingCount_;
    }
  }
  // Copies the worker has completed need no more preserving.
  int32_t c = 0;
  while (c < copies_) {
    if (!copying_[c]->Complete()) {
      ++c;
      continue;
    }
    copying_[c]->users.fetch_sub(1, std::memory_order_release);
    for (int32_t d = c + 1; d < copies_; ++d) copying_[d - 1] = copying_[d];
    copying_[--copies_] = nullptr;
  }
}

void SaveWorker::PreserveAll(const float* left, int32_t index) {
  for (int32_t c = 0; c < copies_; ++c) copying_[c]->Preserve(left, index);
}

bool SaveWorker::Queue(SaveJob& job) {
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= kQueueSize) return false;
  job.snapshot->users.fetch_add(1, std::memory_order_relaxed);
  // The slot's Wavefile was dropped by the worker: this frees nothing.
  jobs_[tail % kQueueSize] = std::move(job);
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

bool SaveWorker::StartCopy(SaveJob& job, SampleStore& store) {
  const uint32_t generation = store.Generation();
  if (latest_ != nullptr && generation == latestGeneration_ && !written_ && job.frames == latestFrames_) {
    // The take is as the latest save copies it: that copy serves this save too.
    job.snapshot = latest_;
    return Queue(job);
  }
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (copies_ == kMaxCopies || tail - head_.load(std::memory_order_acquire) >= kQueueSize) return false;
  SaveSnapshot* snapshot = TakeReady(job.frames);
  if (snapshot == nullptr) return false;
  job.frames = snapshot->Begin(store.Acquire(), job.frames);
  DropLatest();
  latest_ = snapshot;  // the ready slot's use becomes this one's
  latestGeneration_ = generation;
  latestFrames_ = job.frames;
  written_ = false;
  if (job.frames == 0) return true;  // no buffers: nothing to save
  Preserving(snapshot);
  job.snapshot = snapshot;
  return Queue(job);
}

bool SaveWorker::Copy(SaveJob& job, SampleStore& store) {
  if (!running_.load(std::memory_order_relaxed) || copies_ == kMaxCopies) return false;
  SaveSnapshot* snapshot = TakeReady(job.frames);
  if (snapshot == nullptr) return false;
  job.frames = snapshot->Begin(store.Acquire(), job.frames);
  job.snapshot = snapshot;  // the ready slot's use becomes the caller's
  if (job.frames > 0) Preserving(snapshot);
  return true;
}

// The ready snapshot, when it holds `frames` frames; its use is the caller's.
SaveSnapshot* SaveWorker::TakeReady(int32_t frames) {
  if (ready_.load(std::memory_order_relaxed) == nullptr) return nullptr;
  SaveSnapshot* snapshot = ready_.exchange(nullptr, std::memory_order_acq_rel);
  if (snapshot == nullptr || snapshot->Capacity() >= frames) return snapshot;
  // Sized for smaller buffers: the worker frees it and makes one to size.
  snapshot->users.fetch_sub(1, std::memory_order_release);
  return nullptr;
}

// The recorder preserves what the snapshot has not copied yet until it is
// complete; this is the copy's own use.
void SaveWorker::Preserving(SaveSnapshot* snapshot) {
  snapshot->users.fetch_add(1, std::memory_order_relaxed);
  copying_[copies_++] = snapshot;
}

void SaveWorker::DropLatest() {
  if (latest_ != nullptr) latest_->users.fetch_sub(1, std::memory_order_release);
  latest_ = nullptr;
}

void SaveWorker::Run() {
  std::chrono::milliseconds poll = kPollInterval;
  for (;;) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head != tail_.load(std::memory_order_acquire)) {
      // Every queued copy first, so the recorder soon needs no preserving.
      const uint32_t tail = tail_.load(std::memory_order_acquire);
      for (uint32_t j = head; j != tail; ++j) jobs_[j % kQueueSize].snapshot->Fill();
      Maintain();  // the next save finds a snapshot while this one is written
      SaveJob& job = jobs_[head % kQueueSize];
      job.drop.reset();  // closes a file the module held, which may be the target
      try {
        if (job.Write()) landed_.store(job.serial, std::memory_order_release);
      } catch (...) {
        // Memory short: this save is lost, the file it would replace stays.
      }
      job.snapshot->users.fetch_sub(1, std::memory_order_release);
      job.snapshot = nullptr;
      head_.store(head + 1, std::memory_order_release);
      poll = kPollInterval;
      continue;
    }
    if (stop_.load(std::memory_order_acquire)) return;
    Maintain();
    // Only Stop, off the audio thread, wakes the worker early.
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait_for(lock, poll, [this] { return stop_.load(std::memory_order_acquire); });
    if (poll < kIdlePollInterval) poll *= 2;
  }
}

void SaveWorker::Maintain() {
  const int32_t wanted = wanted_.load(std::memory_order_relaxed);
  SaveSnapshot* ready = ready_.load(std::memory_order_acquire);
  if (ready != nullptr && ready->Capacity() != wanted) {
    ready = ready_.exchange(nullptr, std::memory_order_acq_rel);
    if (ready != nullptr) ready->users.fetch_sub(1, std::memory_order_release);
  }
  // Snapshots nobody holds any more: one may become the ready one.
  std::size_t kept = 0;
  for (SaveSnapshot* s : owned_) {
    if (s->users.load(std::memory_order_acquire) != 0) {
      owned_[kept++] = s;
    } else if (ready_.load(std::memory_order_relaxed) == nullptr && s->Capacity() == wanted) {
      s->Reset();
      s->users.store(1, std::memory_order_relaxed);
      ready_.store(s, std::memory_order_release);
      owned_[kept++] = s;
    } else {
      delete s;
    }
  }
  owned_.resize(kept);
  // Saves queued faster than the disk takes them wait for a snapshot rather
  // than each holding a copy of the take.
  if (ready_.load(std::memory_order_relaxed) != nullptr || wanted <= 0 || owned_.size() >= kMaxSnapshots) {
    return;
  }
  SaveSnapshot* made = SaveSnapshot::Create(wanted);
  if (made == nullptr) return;
  made->users.store(1, std::memory_order_relaxed);
  owned_.push_back(made);
  ready_.store(made, std::memory_order_release);
}
