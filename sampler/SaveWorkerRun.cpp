// [worker] SaveWorker: what its thread does (requests in order, snapshots,
// writing the saves, the pool of nodes, freeing what the audio thread let go
// of). WriteFile also runs on [host] for a host's state save.
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "FileWriter.h"
#include "LoadJob.h"
#include "SampleBuffers.h"
#include "SampleStore.h"
#include "SaveSnapshot.h"
#include "SaveWorker.h"
#include "Wavefile.h"

namespace {

// How often the worker looks for work: soon after a request, then less and
// less often while none comes, so that an idle instance costs next to
// nothing and a save still starts within 16 ms of "Save".
constexpr std::chrono::milliseconds kPollInterval{2};
constexpr std::chrono::milliseconds kIdlePollInterval{16};
// Frames encoded per write: bounds the conversion scratch at 256 KiB.
constexpr int32_t kWriteChunkFrames = 65536;

}  // namespace

void SaveWorker::Run() {
  std::chrono::milliseconds poll = kPollInterval;
  for (;;) {
    if (Cycle()) {
      poll = kPollInterval;
      continue;
    }
    if (stop.load(std::memory_order_acquire) && queueHead == nullptr &&
        incoming.load(std::memory_order_acquire) == nullptr) {
      return;
    }
    // Only Stop, off the audio thread, wakes the worker early.
    std::unique_lock<std::mutex> lock(wakeMutex);
    wake.wait_for(lock, poll, [this] { return stop.load(std::memory_order_acquire); });
    if (poll < kIdlePollInterval) poll *= 2;
  }
}

// One round: takes in the new requests, copies every begun snapshot first
// (so the recorder soon needs no preserving), then does the oldest request.
// True when it did one.
bool SaveWorker::Cycle() {
  Receive();
  FreeRetired(false);
  TopUp();
  for (FileRequest* n = queueHead; n != nullptr; n = n->next) {
    if (n->kind == FileRequest::kSave && !n->needsSnapshot && n->job.snapshot) n->job.snapshot->Fill();
  }
  bool done = false;
  if (queueHead != nullptr && Handle(queueHead)) {
    FileRequest* node = queueHead;
    queueHead = node->next;
    if (queueHead == nullptr) queueTail = nullptr;
    Recycle(node);
    done = true;
  }
  Maintain();
  return done;
}

// The requests sent since the last round, appended oldest first.
void SaveWorker::Receive() {
  FileRequest* newest = TakeRequests(incoming);
  FileRequest* oldest = nullptr;
  while (newest != nullptr) {
    FileRequest* next = newest->next;
    newest->next = oldest;
    oldest = newest;
    newest = next;
  }
  if (oldest == nullptr) return;
  if (queueTail != nullptr) {
    queueTail->next = oldest;
  } else {
    queueHead = oldest;
  }
  for (queueTail = oldest; queueTail->next != nullptr;) queueTail = queueTail->next;
}

// Does `node`; false when it must wait (for a snapshot, or while the audio
// thread changes it).
bool SaveWorker::Handle(FileRequest* node) {
  if (node->kind == FileRequest::kLoad) {
    uint8_t state = FileRequest::kWaiting;
    if (!node->state.compare_exchange_strong(state, FileRequest::kTaken, std::memory_order_acquire))
      return false;
    if (stop.load(std::memory_order_acquire)) return true;  // closing: nobody would hear it
    auto* job = new (std::nothrow) LoadJob(node->job.path, node->job.frames, node->loadSerial);
    if (job == nullptr) return true;
    try {
      job->Run();
    } catch (...) {
      job->ok = false;  // memory short: a failed load
    }
    store->PublishLoad(job);
    return true;
  }
  if (node->needsSnapshot && !StartWaiting(node)) return false;
  node->state.store(FileRequest::kTaken, std::memory_order_release);
  SaveJob& job = node->job;
  job.drop.reset();  // closes a file the module held, which may be the target
  if (SaveSnapshot* snapshot = job.snapshot.Get(); snapshot != nullptr && job.frames > 0) {
    snapshot->Fill();
    const int32_t n = job.frames < snapshot->Frames() ? job.frames : snapshot->Frames();
    try {
      if (WriteFile(job, job.path, snapshot->Left(), snapshot->Right(), n))
        landed.store(job.serial, std::memory_order_release);
    } catch (...) {
      // Memory short: this save is lost, the file it would replace stays.
    }
  }
  job.snapshot.Reset();
  return true;
}

bool SaveWorker::WriteFile(const SaveJob& values, const char* target, const float* left, const float* right,
                           int32_t n) {
  // The RIFF size must describe the whole file: a take beyond 4 GiB of
  // samples is not saved.
  if (target == nullptr || n < 0 || static_cast<uint32_t>(n) > Wavefile::kMaxFrames) return false;
  if (n > 0 && (left == nullptr || right == nullptr)) return false;
  Wavefile wave(values.rate);
  wave.sampler.startPoint = values.startPoint;
  wave.sampler.loop.start = values.loopStart;
  wave.sampler.loop.end = values.loopEnd;
  wave.sampler.loop.type = values.loopType;
  unsigned char header[Wavefile::kHeaderBytes];
  wave.EncodeHeader(static_cast<uint32_t>(n), header);
  const int32_t chunk = n < kWriteChunkFrames ? n : kWriteChunkFrames;
  const std::unique_ptr<int16_t[]> samples(new (std::nothrow) int16_t[2 * static_cast<std::size_t>(chunk)]);
  FileWriter writer;
  if (samples == nullptr || !writer.Create(target) || !writer.Write(header, sizeof header)) return false;
  for (int32_t done = 0; done < n;) {
    const int32_t count = n - done < chunk ? n - done : chunk;
    Wavefile::EncodeFrames(left + done, right + done, count, samples.get());
    if (!writer.Write(samples.get(), static_cast<std::size_t>(count) * Wavefile::kSavedFrameBytes))
      return false;
    done += count;
  }
  return writer.Commit();
}

// Begins the copy of a save that waited for a snapshot; false while none
// frees or the audio thread is changing the save.
bool SaveWorker::StartWaiting(FileRequest* node) {
  uint8_t state = FileRequest::kWaiting;
  if (!node->state.compare_exchange_strong(state, FileRequest::kTaken, std::memory_order_acquire))
    return false;
  BufferUse<SaveSnapshot> snapshot = FreeSnapshot(node->job.frames);
  if (!snapshot) {
    node->state.store(FileRequest::kWaiting, std::memory_order_release);
    return false;
  }
  node->needsSnapshot = false;
  node->job.frames = snapshot->Begin(store->Acquire(), node->job.frames);
  waiting.fetch_sub(1, std::memory_order_release);
  if (node->job.frames == 0) return true;  // no buffers: nothing to save (the use goes back)
  OfferAndFill(snapshot);
  node->job.snapshot = std::move(snapshot);  // the use FreeSnapshot gave is the save's
  return true;
}

// The recorder may write into the take at any block routine call: the copy
// is offered to the next call, which preserves it from its first frame on.
// The copy goes ahead once that call has taken it up, or once no call is
// under way (the next one then takes it up before it writes: it sets
// inBlock before it looks at offer, and this thread set offer before it
// looked at inBlock). Once the copy is complete it needs no preserving: an
// offer nobody took up is withdrawn, so the copy never waits for a block.
void SaveWorker::OfferAndFill(const BufferUse<SaveSnapshot>& snapshot) {
  SaveSnapshot* const copy = snapshot.Get();
  offer.store(snapshot.Share().Release());  // the preserving use travels with the offer
  while (offer.load() == copy && inBlock.load()) std::this_thread::yield();
  copy->Fill();
  SaveSnapshot* expected = copy;
  if (offer.compare_exchange_strong(expected, nullptr)) BufferUse<SaveSnapshot>::Adopt(copy).Reset();
}

// A snapshot of at least `frames` frames nobody holds, with one use for the
// caller; null while every one is held and no more may be made.
BufferUse<SaveSnapshot> SaveWorker::FreeSnapshot(int32_t frames) {
  BufferUse<SaveSnapshot> slot =
      BufferUse<SaveSnapshot>::Adopt(ready.exchange(nullptr, std::memory_order_acq_rel));
  if (slot && slot->Capacity() >= frames) return slot;
  slot.Reset();
  for (SaveSnapshot* s : owned) {
    if (s->users.load(std::memory_order_acquire) == 0 && s->Capacity() >= frames) {
      s->Reset();
      return BufferUse<SaveSnapshot>::Begin(s);
    }
  }
  // Snapshots too small for the buffers make room for one to size.
  std::size_t kept = 0;
  for (SaveSnapshot* s : owned) {
    if (s->users.load(std::memory_order_acquire) == 0) {
      delete s;
    } else {
      owned[kept++] = s;
    }
  }
  owned.resize(kept);
  if (owned.size() >= kMaxSnapshots) return {};
  const int32_t wantedFrames = wanted.load(std::memory_order_relaxed);
  SaveSnapshot* made = SaveSnapshot::Create(wantedFrames > frames ? wantedFrames : frames);
  if (made == nullptr) return {};
  owned.push_back(made);  // within the room reserved at Start
  return BufferUse<SaveSnapshot>::Begin(made);
}

// A node done: its file dropped, back to the pool. Nodes are freed only at
// Stop (the audio thread may still look at the one it sent last); the pool
// holds as many as were ever out at once, and TopUp adds only below
// kSpareNodes.
void SaveWorker::Recycle(FileRequest* node) {
  node->job.drop.reset();
  node->job.snapshot.Reset();
  node->job.path[0] = '\0';
  node->needsSnapshot = false;
  node->state.store(FileRequest::kDone, std::memory_order_release);
  node->next = nullptr;
  available.fetch_add(1, std::memory_order_relaxed);
  PushRequests(free, node, node);
}

void SaveWorker::TopUp() {
  while (available.load(std::memory_order_relaxed) < kSpareNodes) {
    auto* node = new (std::nothrow) FileRequest;
    if (node == nullptr) return;
    available.fetch_add(1, std::memory_order_relaxed);
    PushRequests(free, node, node);
  }
}

// Frees the load jobs the audio thread let go of (with the files they
// carry away) and the replaced buffers nobody uses any more; `all` (Stop):
// those still used go back to the store, which frees them at its end.
void SaveWorker::FreeRetired(bool all) {
  LoadJob* jobs = spentLoads.exchange(nullptr, std::memory_order_acquire);
  while (jobs != nullptr) {
    LoadJob* next = jobs->nextSpent;
    delete jobs;
    jobs = next;
  }
  SampleBuffers* arrived = retiredBuffers.exchange(nullptr, std::memory_order_acquire);
  while (arrived != nullptr) {
    SampleBuffers* next = arrived->nextRetired;
    arrived->nextRetired = retiredHeld;
    retiredHeld = arrived;
    arrived = next;
  }
  SampleBuffers** link = &retiredHeld;
  while (*link != nullptr) {
    SampleBuffers* buffers = *link;
    if (store->Unreachable(buffers)) {
      *link = buffers->nextRetired;
      delete buffers;
    } else {
      link = &buffers->nextRetired;
    }
  }
  if (all) {
    store->KeepRetired(retiredHeld);
    retiredHeld = nullptr;
  }
}

void SaveWorker::Maintain() {
  const int32_t wantedFrames = wanted.load(std::memory_order_relaxed);
  SaveSnapshot* held = ready.load(std::memory_order_acquire);
  if (held != nullptr && held->Capacity() != wantedFrames) {
    BufferUse<SaveSnapshot>::Adopt(ready.exchange(nullptr, std::memory_order_acq_rel)).Reset();
  }
  // Snapshots nobody holds any more: one may become the ready one.
  std::size_t kept = 0;
  for (SaveSnapshot* s : owned) {
    if (s->users.load(std::memory_order_acquire) != 0) {
      owned[kept++] = s;
    } else if (ready.load(std::memory_order_relaxed) == nullptr && s->Capacity() == wantedFrames) {
      s->Reset();
      ready.store(BufferUse<SaveSnapshot>::Begin(s).Release(), std::memory_order_release);  // the slot's use
      owned[kept++] = s;
    } else {
      delete s;
    }
  }
  owned.resize(kept);
  // Saves queued faster than the disk takes them wait for a snapshot rather
  // than each holding a copy of the take.
  if (ready.load(std::memory_order_relaxed) != nullptr || wantedFrames <= 0 ||
      owned.size() >= kMaxSnapshots) {
    return;
  }
  SaveSnapshot* made = SaveSnapshot::Create(wantedFrames);
  if (made == nullptr) return;
  owned.push_back(made);
  ready.store(BufferUse<SaveSnapshot>::Begin(made).Release(), std::memory_order_release);  // the slot's use
}
