#include "SaveWorker.h"

#include <cstring>
#include <new>
#include <utility>

#include "FileReader.h"
#include "LoadJob.h"
#include "SampleBuffers.h"
#include "SampleStore.h"
#include "SaveSnapshot.h"

namespace {

// [any] Puts the list `first` (linked by `link`) on `stack`, lock-free.
template <typename T>
void PushAll(std::atomic<T*>& stack, T* first, T* T::*link) {
  if (first == nullptr) return;
  T* last = first;
  while (last->*link != nullptr) last = last->*link;
  T* top = stack.load(std::memory_order_relaxed);
  do {
    last->*link = top;
  } while (!stack.compare_exchange_weak(top, first, std::memory_order_release, std::memory_order_relaxed));
}

void DeleteList(FileRequest* node) {
  while (node != nullptr) {
    FileRequest* next = node->next;
    delete node;
    node = next;
  }
}

}  // namespace

bool SaveWorker::Start(int32_t capacity, SampleStore* store) {
  if (running_.load() || store == nullptr) return running_.load();
  store_ = store;
  Prepare(capacity);
  try {
    placeholder_ = std::make_shared<FileReader>();
    owned_.reserve(kMaxSnapshots);
    TopUp();
    Maintain();  // the first snapshot is ready before the first block
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    DeleteList(TakeRequests(free_));
    available_.store(0);
    return false;
  }
  running_.store(true);
  return true;
}

void SaveWorker::Stop() {
  if (!running_.load()) return;
  // A save that found no node goes now (off the audio thread, a node may be
  // made here).
  if (overflowing_ && !overflowForTake_) {
    FileRequest* node = TakeNode();
    if (node == nullptr) node = new (std::nothrow) FileRequest;
    if (node != nullptr) {
      overflowing_ = false;
      node->job.SetValues(overflow_);
      node->job.drop = std::move(overflow_.drop);
      Dispatch(node);
    }
  }
  // Nothing records any more: no copy needs preserving, and the latest
  // save's snapshot is not shared again.
  for (int32_t c = 0; c < copies_; ++c) copying_[c].Reset();
  copies_ = 0;
  latest_.Reset();
  running_.store(false);
  {
    const std::lock_guard<std::mutex> lock(wakeMutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
  thread_.join();  // the worker writes every save received before it ends
  BufferUse<SaveSnapshot>::Adopt(offer_.exchange(nullptr)).Reset();
  DeleteList(deferred_);
  deferred_ = nullptr;
  overflow_.drop.reset();
  overflowing_ = false;
  ready_.store(nullptr);
  for (SaveSnapshot* s : owned_) delete s;
  owned_.clear();
  DeleteList(spare_);
  spare_ = nullptr;
  DeleteList(TakeRequests(free_));
  available_.store(0);
  lastWaiting_ = lastSent_ = lastReload_ = nullptr;
  FreeRetired(true);
  placeholder_.reset();
}

// ---------------------------------------------------------------------------
// [audio]

FileRequest* SaveWorker::TakeNode() {
  if (spare_ == nullptr) spare_ = TakeRequests(free_);
  FileRequest* node = spare_;
  if (node == nullptr) return nullptr;
  spare_ = node->next;
  node->next = nullptr;
  available_.fetch_sub(1, std::memory_order_relaxed);
  // A node used again is no longer the one these name.
  if (lastWaiting_ == node) lastWaiting_ = nullptr;
  if (lastSent_ == node) lastSent_ = nullptr;
  if (lastReload_ == node) lastReload_ = nullptr;
  return node;
}

void SaveWorker::GiveBack(FileRequest* node) {
  node->next = spare_;
  spare_ = node;
  available_.fetch_add(1, std::memory_order_relaxed);
}

void SaveWorker::Send(FileRequest* node) {
  node->state.store(FileRequest::kWaiting, std::memory_order_relaxed);
  PushRequests(incoming_, node, node);
}

void SaveWorker::Save(const SaveJob& values, std::shared_ptr<FileReader>& held) {
  if (!running_.load(std::memory_order_relaxed) || values.frames <= 0) return;
  const uint32_t serial = issued_ + 1;
  if (Coalesce(values, held, serial)) return;
  issued_ = serial;
  FileRequest* node = TakeNode();
  if (node == nullptr) {
    // Of two saves of one file that wait the newer is kept.
    overflow_.SetValues(values);
    overflow_.serial = serial;
    overflowing_ = true;
    overflowForTake_ = false;
    if (held != placeholder_ && (overflow_.drop == nullptr || overflow_.drop == placeholder_)) {
      overflow_.drop = std::move(held);
      held = placeholder_;
    }
    return;
  }
  node->job.SetValues(values);
  node->job.serial = serial;
  node->job.drop = std::move(held);
  held = placeholder_;
  Dispatch(node);
}

// The save of `node` (its file taken from the module) begins its copy now,
// unless snapshots are short or saves asked for earlier wait for one: then
// the worker begins it, in turn.
void SaveWorker::Dispatch(FileRequest* node) {
  node->kind = FileRequest::kSave;
  if (waiting_.load(std::memory_order_acquire) == 0 && StartCopy(node->job)) {
    node->needsSnapshot = false;
    lastSentValues_.SetValues(node->job);
    lastSentSnapshot_ = node->job.snapshot.Get();
    Send(node);
    lastSent_ = node;
    return;
  }
  node->needsSnapshot = true;
  waiting_.fetch_add(1, std::memory_order_release);
  Send(node);
  lastWaiting_ = node;
}

// A newer save that an earlier one, not yet begun, serves: one of the same
// file waiting for its copy takes the newer values; one of the same file and
// values whose copy of the same take has begun and that is not written yet
// writes the same file. Only while the module holds no file of its own (the
// one a save took may be the target).
bool SaveWorker::Coalesce(const SaveJob& values, std::shared_ptr<FileReader>& held, uint32_t serial) {
  if (held != nullptr && held != placeholder_) return false;
  // The worker touches a request only once it took it from kWaiting: the
  // values are looked at only after this thread took it to kChanging.
  FileRequest* waiting = lastWaiting_;
  uint8_t state = FileRequest::kWaiting;
  if (waiting != nullptr &&
      waiting->state.compare_exchange_strong(state, FileRequest::kChanging, std::memory_order_acquire)) {
    const bool same = std::strcmp(waiting->job.path, values.path) == 0;
    if (same) {
      waiting->job.SetValues(values);
      waiting->job.serial = serial;
      issued_ = serial;
    }
    waiting->state.store(FileRequest::kWaiting, std::memory_order_release);
    if (same) return true;
  }
  // lastSentValues_ is this thread's copy of what it sent.
  return lastSent_ != nullptr && latest_ && lastSentSnapshot_ == latest_.Get() &&
         store_->Generation() == latestGeneration_ && !written_ && lastSentValues_.SameValues(values) &&
         lastSent_->state.load(std::memory_order_acquire) == FileRequest::kWaiting;
}

void SaveWorker::Defer(const char* path) {
  if (!running_.load(std::memory_order_relaxed)) return;
  FileRequest** end = &deferred_;
  for (; *end != nullptr; end = &(*end)->next) {
    if (std::strcmp((*end)->job.path, path) == 0) return;
  }
  if (overflowing_ && overflowForTake_ && std::strcmp(overflow_.path, path) == 0) return;
  FileRequest* node = TakeNode();
  SaveJob& job = node != nullptr ? node->job : overflow_;
  std::strncpy(job.path, path, SaveJob::kPathSize - 1);
  job.path[SaveJob::kPathSize - 1] = '\0';
  if (node == nullptr) {
    overflowing_ = true;
    overflowForTake_ = true;
    return;
  }
  *end = node;
}

void SaveWorker::SaveDeferred(const SaveJob& values, std::shared_ptr<FileReader>& held) {
  char path[SaveJob::kPathSize];
  while (deferred_ != nullptr) {
    FileRequest* node = deferred_;
    deferred_ = node->next;
    node->next = nullptr;
    std::memcpy(path, node->job.path, sizeof path);
    node->job.SetValues(values);
    std::memcpy(node->job.path, path, sizeof path);
    const uint32_t serial = issued_ + 1;
    if (values.frames <= 0 || Coalesce(node->job, held, serial)) {
      GiveBack(node);
      continue;
    }
    issued_ = serial;
    node->job.serial = serial;
    node->job.drop = std::move(held);
    held = placeholder_;
    Dispatch(node);
  }
  if (overflowing_ && overflowForTake_) {
    std::memcpy(path, overflow_.path, sizeof path);
    overflow_.SetValues(values);
    std::memcpy(overflow_.path, path, sizeof path);
    overflow_.serial = ++issued_;
    overflowForTake_ = false;
    overflowing_ = values.frames > 0;
  }
}

void SaveWorker::Reload(const char* path, int32_t capacity, uint32_t serial) {
  if (!running_.load(std::memory_order_relaxed)) return;
  FileRequest* node = lastReload_;
  uint8_t state = FileRequest::kWaiting;
  const bool waiting = node != nullptr && node->state.compare_exchange_strong(state, FileRequest::kChanging,
                                                                              std::memory_order_acquire);
  if (!waiting) node = TakeNode();
  SaveJob& job = node != nullptr ? node->job : reloadOverflow_;
  std::strncpy(job.path, path, SaveJob::kPathSize - 1);
  job.path[SaveJob::kPathSize - 1] = '\0';
  job.frames = capacity;
  if (node == nullptr) {
    reloadOverflowSerial_ = serial;
    reloadOverflowing_ = true;
    return;
  }
  node->loadSerial = serial;
  reloadOverflowing_ = false;  // a newer reload replaces the one without a node
  if (waiting) {
    node->state.store(FileRequest::kWaiting, std::memory_order_release);
    return;
  }
  node->kind = FileRequest::kLoad;
  Send(node);
  lastReload_ = node;
}

void SaveWorker::Reserve() {
  if (!running_.load(std::memory_order_relaxed)) return;
  FlushOverflow();
  int32_t spare = 0;
  for (FileRequest* n = spare_; n != nullptr; n = n->next) ++spare;
  if (spare < kReserveNodes) {
    FileRequest* pool = TakeRequests(free_);
    while (pool != nullptr) {
      FileRequest* next = pool->next;
      pool->next = spare_;
      spare_ = pool;
      pool = next;
      ++spare;
    }
  }
  // Only when the worker has not kept up: this pin change loads a file at
  // once anyway.
  for (; spare < kReserveNodes; ++spare) {
    FileRequest* made = new (std::nothrow) FileRequest;
    if (made == nullptr) break;
    GiveBack(made);
  }
  FlushOverflow();
}

bool SaveWorker::Retire(LoadJob* jobs, SampleBuffers* buffers) {
  if (!running_.load(std::memory_order_relaxed)) return false;
  PushAll(spentLoads_, jobs, &LoadJob::nextSpent);
  PushAll(retiredBuffers_, buffers, &SampleBuffers::nextRetired);
  return true;
}

void SaveWorker::FlushOverflow() {
  if (reloadOverflowing_) {
    FileRequest* node = TakeNode();
    if (node != nullptr) {
      reloadOverflowing_ = false;
      node->job.SetValues(reloadOverflow_);
      node->loadSerial = reloadOverflowSerial_;
      node->kind = FileRequest::kLoad;
      Send(node);
      lastReload_ = node;
    }
  }
  if (!overflowing_) return;
  FileRequest* node = TakeNode();
  if (node == nullptr) return;
  overflowing_ = false;
  node->job.SetValues(overflow_);
  if (overflowForTake_) {
    // Still waiting for the take: joins the others, last.
    FileRequest** end = &deferred_;
    while (*end != nullptr) end = &(*end)->next;
    *end = node;
    return;
  }
  node->job.drop = std::move(overflow_.drop);
  Dispatch(node);
}

void SaveWorker::Step() {
  if (!running_.load(std::memory_order_relaxed)) return;
  // Copies that are complete need no more preserving.
  int32_t c = 0;
  while (c < copies_) {
    if (!copying_[c]->Complete()) {
      ++c;
      continue;
    }
    copying_[c].Reset();
    for (int32_t d = c + 1; d < copies_; ++d) copying_[d - 1] = std::move(copying_[d]);
    --copies_;
  }
  // A copy the worker began: preserved from here on (its use comes with it).
  if (offer_.load() != nullptr) {
    SaveSnapshot* offered = offer_.exchange(nullptr);
    if (offered != nullptr) copying_[copies_++] = BufferUse<SaveSnapshot>::Adopt(offered);
  }
  if (overflowing_ || reloadOverflowing_) FlushOverflow();
}

void SaveWorker::PreserveAll(const float* left, int32_t index) {
  for (int32_t c = 0; c < copies_; ++c) copying_[c]->Preserve(left, index);
}

bool SaveWorker::StartCopy(SaveJob& job) {
  const uint32_t generation = store_->Generation();
  if (latest_ && generation == latestGeneration_ && !written_ && job.frames == latestFrames_) {
    // The take is as the latest save copies it: that copy serves this save too.
    job.snapshot = latest_.Share();
    return true;
  }
  if (copies_ >= kMaxCopies) return false;
  BufferUse<SaveSnapshot> snapshot = TakeReady(job.frames);
  if (!snapshot) return false;
  job.frames = snapshot->Begin(store_->Acquire(), job.frames);
  latest_ = std::move(snapshot);  // the ready slot's use becomes the latest save's
  latestGeneration_ = generation;
  latestFrames_ = job.frames;
  written_ = false;
  if (job.frames == 0) return true;  // no buffers: nothing to save, the worker only drops the file
  Preserving(latest_.Share());
  job.snapshot = latest_.Share();
  return true;
}

bool SaveWorker::Copy(SaveJob& job) {
  if (!running_.load(std::memory_order_relaxed) || copies_ >= kMaxCopies) return false;
  BufferUse<SaveSnapshot> snapshot = TakeReady(job.frames);
  if (!snapshot) return false;
  job.frames = snapshot->Begin(store_->Acquire(), job.frames);
  if (job.frames > 0) Preserving(snapshot.Share());
  job.snapshot = std::move(snapshot);  // the ready slot's use becomes the caller's
  return true;
}

// [audio] The ready snapshot with the slot's use, when it holds `frames`
// frames; otherwise an empty handle.
BufferUse<SaveSnapshot> SaveWorker::TakeReady(int32_t frames) {
  if (ready_.load(std::memory_order_relaxed) == nullptr) return {};
  BufferUse<SaveSnapshot> snapshot =
      BufferUse<SaveSnapshot>::Adopt(ready_.exchange(nullptr, std::memory_order_acq_rel));
  if (!snapshot || snapshot->Capacity() >= frames) return snapshot;
  // Sized for smaller buffers: given back, the worker frees it and makes one to size.
  return {};
}

// [audio] The recorder preserves what the snapshot has not copied yet until
// it is complete; `use` is the copy's own.
void SaveWorker::Preserving(BufferUse<SaveSnapshot> use) { copying_[copies_++] = std::move(use); }
