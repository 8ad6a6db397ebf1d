#include "SampleStore.h"

#include "LoadJob.h"
#include "SampleBuffers.h"

SampleStore::~SampleStore() {
  delete finishedLoad.load();
  delete current.load();
  while (retired != nullptr) {
    SampleBuffers* next = retired->nextRetired;
    delete retired;
    retired = next;
  }
}

void SampleStore::Install(SampleBuffers* buffers) {
  SampleBuffers* old = current.exchange(buffers);
  generation.fetch_add(1, std::memory_order_release);
  if (old != nullptr) {
    old->nextRetired = retired;
    retired = old;
  }
}

void SampleStore::FreeRetired() {
  SampleBuffers** link = &retired;
  while (*link != nullptr) {
    SampleBuffers* buffers = *link;
    // A reader that took the old pointer before Install either shows in
    // acquiring or has already counted itself in users (all sequentially
    // consistent), so both zero means nobody can still reach the buffers.
    if (acquiring.load() == 0 && buffers->users.load() == 0) {
      *link = buffers->nextRetired;
      delete buffers;
    } else {
      link = &buffers->nextRetired;
    }
  }
}

void SampleStore::KeepRetired(SampleBuffers* list) {
  while (list != nullptr) {
    SampleBuffers* next = list->nextRetired;
    list->nextRetired = retired;
    retired = list;
    list = next;
  }
}

bool SampleStore::Unreachable(const SampleBuffers* buffers) const {
  // As in FreeRetired: both zero, sequentially consistent.
  return acquiring.load() == 0 && buffers->users.load() == 0;
}

BufferUse<SampleBuffers> SampleStore::Acquire() {
  acquiring.fetch_add(1);
  // Counted sequentially consistent, so that FreeRetired sees either this
  // call in acquiring or its use in users.
  BufferUse<SampleBuffers> use = BufferUse<SampleBuffers>::Begin(current.load(), std::memory_order_seq_cst);
  acquiring.fetch_sub(1);
  return use;
}

void SampleStore::Publish(int32_t frames, int32_t recordingNow) {
  recording.store(recordingNow, std::memory_order_relaxed);
  sampleCount.store(frames, std::memory_order_release);
}

void SampleStore::PublishLoad(LoadJob* job) {
  // Loads can finish out of order: the waiting job with the newer serial
  // stays. A job in the slot belongs to the owner, who may take and free it
  // at once: only jobs this thread holds are read or freed.
  while (job != nullptr) {
    const uint32_t serial = job->serial;
    LoadJob* waiting = finishedLoad.exchange(job, std::memory_order_acq_rel);
    if (waiting == nullptr) return;
    if (static_cast<int32_t>(waiting->serial - serial) <= 0) {
      delete waiting;
      return;
    }
    job = waiting;  // the newer one goes back in; what it displaces is judged again
  }
}

LoadJob* SampleStore::TakeLoad() {
  if (finishedLoad.load(std::memory_order_relaxed) == nullptr) return nullptr;
  return finishedLoad.exchange(nullptr, std::memory_order_acq_rel);
}
