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

bool SaveWorker::Start(int32_t capacity, SampleStore* takeStore) {
  if (running.load() || takeStore == nullptr) return running.load();
  store = takeStore;
  Prepare(capacity);
  try {
    placeholder = std::make_shared<FileReader>();
    owned.reserve(kMaxSnapshots);
    TopUp();
    Maintain();  // the first snapshot is ready before the first block
    thread = std::thread([this] { Run(); });
  } catch (...) {
    DeleteList(TakeRequests(free));
    available.store(0);
    return false;
  }
  running.store(true);
  return true;
}

void SaveWorker::Stop() {
  if (!running.load()) return;
  // A save that found no node goes now (off the audio thread, a node may be
  // made here).
  if (overflowing && !overflowForTake) {
    FileRequest* node = TakeNode();
    if (node == nullptr) node = new (std::nothrow) FileRequest;
    if (node != nullptr) {
      overflowing = false;
      node->job.SetValues(overflow);
      node->job.drop = std::move(overflow.drop);
      Dispatch(node);
    }
  }
  // Nothing records any more: no copy needs preserving, and the latest
  // save's snapshot is not shared again.
  for (int32_t c = 0; c < copies; ++c) copying[c].Reset();
  copies = 0;
  latest.Reset();
  running.store(false);
  {
    const std::lock_guard<std::mutex> lock(wakeMutex);
    stop.store(true, std::memory_order_release);
  }
  wake.notify_one();
  thread.join();  // the worker writes every save received before it ends
  BufferUse<SaveSnapshot>::Adopt(offer.exchange(nullptr)).Reset();
  DeleteList(deferred);
  deferred = nullptr;
  overflow.drop.reset();
  overflowing = false;
  ready.store(nullptr);
  for (SaveSnapshot* s : owned) delete s;
  owned.clear();
  DeleteList(spare);
  spare = nullptr;
  DeleteList(TakeRequests(free));
  available.store(0);
  lastWaiting = lastSent = lastReload = nullptr;
  FreeRetired(true);
  placeholder.reset();
}

// ---------------------------------------------------------------------------
// [audio]

FileRequest* SaveWorker::TakeNode() {
  if (spare == nullptr) spare = TakeRequests(free);
  FileRequest* node = spare;
  if (node == nullptr) return nullptr;
  spare = node->next;
  node->next = nullptr;
  available.fetch_sub(1, std::memory_order_relaxed);
  // A node used again is no longer the one these name.
  if (lastWaiting == node) lastWaiting = nullptr;
  if (lastSent == node) lastSent = nullptr;
  if (lastReload == node) lastReload = nullptr;
  return node;
}

void SaveWorker::GiveBack(FileRequest* node) {
  node->next = spare;
  spare = node;
  available.fetch_add(1, std::memory_order_relaxed);
}

void SaveWorker::Send(FileRequest* node) {
  node->state.store(FileRequest::kWaiting, std::memory_order_relaxed);
  PushRequests(incoming, node, node);
}

void SaveWorker::Save(const SaveJob& values, std::shared_ptr<FileReader>& held) {
  if (!running.load(std::memory_order_relaxed) || values.frames <= 0) return;
  const uint32_t serial = issued + 1;
  if (Coalesce(values, held, serial)) return;
  issued = serial;
  FileRequest* node = TakeNode();
  if (node == nullptr) {
    // Of two saves of one file that wait the newer is kept.
    overflow.SetValues(values);
    overflow.serial = serial;
    overflowing = true;
    overflowForTake = false;
    if (held != placeholder && (overflow.drop == nullptr || overflow.drop == placeholder)) {
      overflow.drop = std::move(held);
      held = placeholder;
    }
    return;
  }
  node->job.SetValues(values);
  node->job.serial = serial;
  node->job.drop = std::move(held);
  held = placeholder;
  Dispatch(node);
}

// The save of `node` (its file taken from the module) begins its copy now,
// unless snapshots are short or saves asked for earlier wait for one: then
// the worker begins it, in turn.
void SaveWorker::Dispatch(FileRequest* node) {
  node->kind = FileRequest::kSave;
  if (waiting.load(std::memory_order_acquire) == 0 && StartCopy(node->job)) {
    node->needsSnapshot = false;
    lastSentValues.SetValues(node->job);
    lastSentSnapshot = node->job.snapshot.Get();
    Send(node);
    lastSent = node;
    return;
  }
  node->needsSnapshot = true;
  waiting.fetch_add(1, std::memory_order_release);
  Send(node);
  lastWaiting = node;
}

// A newer save that an earlier one, not yet begun, serves: one of the same
// file waiting for its copy takes the newer values; one of the same file and
// values whose copy of the same take has begun and that is not written yet
// writes the same file. Only while the module holds no file of its own (the
// one a save took may be the target).
bool SaveWorker::Coalesce(const SaveJob& values, std::shared_ptr<FileReader>& held, uint32_t serial) {
  if (held != nullptr && held != placeholder) return false;
  // The worker touches a request only once it took it from kWaiting: the
  // values are looked at only after this thread took it to kChanging.
  FileRequest* queued = lastWaiting;
  uint8_t state = FileRequest::kWaiting;
  if (queued != nullptr &&
      queued->state.compare_exchange_strong(state, FileRequest::kChanging, std::memory_order_acquire)) {
    const bool same = std::strcmp(queued->job.path, values.path) == 0;
    if (same) {
      queued->job.SetValues(values);
      queued->job.serial = serial;
      issued = serial;
    }
    queued->state.store(FileRequest::kWaiting, std::memory_order_release);
    if (same) return true;
  }
  // lastSentValues is this thread's copy of what it sent.
  return lastSent != nullptr && latest && lastSentSnapshot == latest.Get() &&
         store->Generation() == latestGeneration && !written && lastSentValues.SameValues(values) &&
         lastSent->state.load(std::memory_order_acquire) == FileRequest::kWaiting;
}

void SaveWorker::Defer(const char* path) {
  if (!running.load(std::memory_order_relaxed)) return;
  FileRequest** end = &deferred;
  for (; *end != nullptr; end = &(*end)->next) {
    if (std::strcmp((*end)->job.path, path) == 0) return;
  }
  if (overflowing && overflowForTake && std::strcmp(overflow.path, path) == 0) return;
  FileRequest* node = TakeNode();
  SaveJob& job = node != nullptr ? node->job : overflow;
  std::strncpy(job.path, path, SaveJob::kPathSize - 1);
  job.path[SaveJob::kPathSize - 1] = '\0';
  if (node == nullptr) {
    overflowing = true;
    overflowForTake = true;
    return;
  }
  *end = node;
}

void SaveWorker::SaveDeferred(const SaveJob& values, std::shared_ptr<FileReader>& held) {
  char path[SaveJob::kPathSize];
  while (deferred != nullptr) {
    FileRequest* node = deferred;
    deferred = node->next;
    node->next = nullptr;
    std::memcpy(path, node->job.path, sizeof path);
    node->job.SetValues(values);
    std::memcpy(node->job.path, path, sizeof path);
    const uint32_t serial = issued + 1;
    if (values.frames <= 0 || Coalesce(node->job, held, serial)) {
      GiveBack(node);
      continue;
    }
    issued = serial;
    node->job.serial = serial;
    node->job.drop = std::move(held);
    held = placeholder;
    Dispatch(node);
  }
  if (overflowing && overflowForTake) {
    std::memcpy(path, overflow.path, sizeof path);
    overflow.SetValues(values);
    std::memcpy(overflow.path, path, sizeof path);
    overflow.serial = ++issued;
    overflowForTake = false;
    overflowing = values.frames > 0;
  }
}

void SaveWorker::Reload(const char* path, int32_t capacity, uint32_t serial) {
  if (!running.load(std::memory_order_relaxed)) return;
  FileRequest* node = lastReload;
  uint8_t state = FileRequest::kWaiting;
  const bool reused = node != nullptr && node->state.compare_exchange_strong(state, FileRequest::kChanging,
                                                                             std::memory_order_acquire);
  if (!reused) node = TakeNode();
  SaveJob& job = node != nullptr ? node->job : reloadOverflow;
  std::strncpy(job.path, path, SaveJob::kPathSize - 1);
  job.path[SaveJob::kPathSize - 1] = '\0';
  job.frames = capacity;
  if (node == nullptr) {
    reloadOverflowSerial = serial;
    reloadOverflowing = true;
    return;
  }
  node->loadSerial = serial;
  reloadOverflowing = false;  // a newer reload replaces the one without a node
  if (reused) {
    node->state.store(FileRequest::kWaiting, std::memory_order_release);
    return;
  }
  node->kind = FileRequest::kLoad;
  Send(node);
  lastReload = node;
}

void SaveWorker::Reserve() {
  if (!running.load(std::memory_order_relaxed)) return;
  FlushOverflow();
  int32_t spareCount = 0;
  for (FileRequest* n = spare; n != nullptr; n = n->next) ++spareCount;
  if (spareCount < kReserveNodes) {
    FileRequest* pool = TakeRequests(free);
    while (pool != nullptr) {
      FileRequest* next = pool->next;
      pool->next = spare;
      spare = pool;
      pool = next;
      ++spareCount;
    }
  }
  // Only when the worker has not kept up: this pin change loads a file at
  // once anyway.
  for (; spareCount < kReserveNodes; ++spareCount) {
    FileRequest* made = new (std::nothrow) FileRequest;
    if (made == nullptr) break;
    GiveBack(made);
  }
  FlushOverflow();
}

bool SaveWorker::Retire(LoadJob* jobs, SampleBuffers* buffers) {
  if (!running.load(std::memory_order_relaxed)) return false;
  PushAll(spentLoads, jobs, &LoadJob::nextSpent);
  PushAll(retiredBuffers, buffers, &SampleBuffers::nextRetired);
  return true;
}

void SaveWorker::FlushOverflow() {
  if (reloadOverflowing) {
    FileRequest* node = TakeNode();
    if (node != nullptr) {
      reloadOverflowing = false;
      node->job.SetValues(reloadOverflow);
      node->loadSerial = reloadOverflowSerial;
      node->kind = FileRequest::kLoad;
      Send(node);
      lastReload = node;
    }
  }
  if (!overflowing) return;
  FileRequest* node = TakeNode();
  if (node == nullptr) return;
  overflowing = false;
  node->job.SetValues(overflow);
  if (overflowForTake) {
    // Still waiting for the take: joins the others, last.
    FileRequest** end = &deferred;
    while (*end != nullptr) end = &(*end)->next;
    *end = node;
    return;
  }
  node->job.drop = std::move(overflow.drop);
  Dispatch(node);
}

void SaveWorker::Step() {
  if (!running.load(std::memory_order_relaxed)) return;
  // Copies that are complete need no more preserving.
  int32_t c = 0;
  while (c < copies) {
    if (!copying[c]->Complete()) {
      ++c;
      continue;
    }
    copying[c].Reset();
    for (int32_t d = c + 1; d < copies; ++d) copying[d - 1] = std::move(copying[d]);
    --copies;
  }
  // A copy the worker began: preserved from here on (its use comes with it).
  if (offer.load() != nullptr) {
    SaveSnapshot* offered = offer.exchange(nullptr);
    if (offered != nullptr) copying[copies++] = BufferUse<SaveSnapshot>::Adopt(offered);
  }
  if (overflowing || reloadOverflowing) FlushOverflow();
}

void SaveWorker::PreserveAll(const float* left, int32_t index) {
  for (int32_t c = 0; c < copies; ++c) copying[c]->Preserve(left, index);
}

bool SaveWorker::StartCopy(SaveJob& job) {
  const uint32_t generation = store->Generation();
  if (latest && generation == latestGeneration && !written && job.frames == latestFrames) {
    // The take is as the latest save copies it: that copy serves this save too.
    job.snapshot = latest.Share();
    return true;
  }
  if (copies >= kMaxCopies) return false;
  BufferUse<SaveSnapshot> snapshot = TakeReady(job.frames);
  if (!snapshot) return false;
  job.frames = snapshot->Begin(store->Acquire(), job.frames);
  latest = std::move(snapshot);  // the ready slot's use becomes the latest save's
  latestGeneration = generation;
  latestFrames = job.frames;
  written = false;
  if (job.frames == 0) return true;  // no buffers: nothing to save, the worker only drops the file
  Preserving(latest.Share());
  job.snapshot = latest.Share();
  return true;
}

bool SaveWorker::Copy(SaveJob& job) {
  if (!running.load(std::memory_order_relaxed) || copies >= kMaxCopies) return false;
  BufferUse<SaveSnapshot> snapshot = TakeReady(job.frames);
  if (!snapshot) return false;
  job.frames = snapshot->Begin(store->Acquire(), job.frames);
  if (job.frames > 0) Preserving(snapshot.Share());
  job.snapshot = std::move(snapshot);  // the ready slot's use becomes the caller's
  return true;
}

// [audio] The ready snapshot with the slot's use, when it holds `frames`
// frames; otherwise an empty handle.
BufferUse<SaveSnapshot> SaveWorker::TakeReady(int32_t frames) {
  if (ready.load(std::memory_order_relaxed) == nullptr) return {};
  BufferUse<SaveSnapshot> snapshot =
      BufferUse<SaveSnapshot>::Adopt(ready.exchange(nullptr, std::memory_order_acq_rel));
  if (!snapshot || snapshot->Capacity() >= frames) return snapshot;
  // Sized for smaller buffers: given back, the worker frees it and makes one to size.
  return {};
}

// [audio] The recorder preserves what the snapshot has not copied yet until
// it is complete; `use` is the copy's own.
void SaveWorker::Preserving(BufferUse<SaveSnapshot> use) { copying[copies++] = std::move(use); }
