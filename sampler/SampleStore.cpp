#include "SampleStore.h"

#include "LoadJob.h"
#include "SampleBuffers.h"

SampleStore::~SampleStore() {
  delete finishedLoad_.load();
  delete current_.load();
  while (retired_ != nullptr) {
    SampleBuffers* next = retired_->nextRetired;
    delete retired_;
    retired_ = next;
  }
}

void SampleStore::Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }

void SampleStore::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void SampleStore::Install(SampleBuffers* buffers) {
  SampleBuffers* old = current_.exchange(buffers);
  generation_.fetch_add(1, std::memory_order_release);
  if (old != nullptr) {
    old->nextRetired = retired_;
    retired_ = old;
  }
}

void SampleStore::FreeRetired() {
  SampleBuffers** link = &retired_;
  while (*link != nullptr) {
    SampleBuffers* buffers = *link;
    // A reader that took the old pointer before Install either shows in
    // acquiring_ or has already counted itself in users (all sequentially
    // consistent), so both zero means nobody can still reach the buffers.
    if (acquiring_.load() == 0 && buffers->users.load() == 0) {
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
    list->nextRetired = retired_;
    retired_ = list;
    list = next;
  }
}

bool SampleStore::Unreachable(const SampleBuffers* buffers) const {
  // As in FreeRetired: both zero, sequentially consistent.
  return acquiring_.load() == 0 && buffers->users.load() == 0;
}

BufferUse<SampleBuffers> SampleStore::Acquire() {
  acquiring_.fetch_add(1);
  // Counted sequentially consistent, so that FreeRetired sees either this
  // call in acquiring_ or its use in users.
  BufferUse<SampleBuffers> use = BufferUse<SampleBuffers>::Begin(current_.load(), std::memory_order_seq_cst);
  acquiring_.fetch_sub(1);
  return use;
}

void SampleStore::Publish(int32_t sampleCount, int32_t recording) {
  recording_.store(recording, std::memory_order_relaxed);
  sampleCount_.store(sampleCount, std::memory_order_release);
}

void SampleStore::PublishLoad(LoadJob* job) {
  // Loads can finish out of order: the waiting job with the newer serial
  // stays. A job in the slot belongs to the owner, who may take and free it
  // at once: only jobs this thread holds are read or freed.
  while (job != nullptr) {
    const uint32_t serial = job->serial;
    LoadJob* waiting = finishedLoad_.exchange(job, std::memory_order_acq_rel);
    if (waiting == nullptr) return;
    if (static_cast<int32_t>(waiting->serial - serial) <= 0) {
      delete waiting;
      return;
    }
    job = waiting;  // the newer one goes back in; what it displaces is judged again
  }
}

LoadJob* SampleStore::TakeLoad() {
  if (finishedLoad_.load(std::memory_order_relaxed) == nullptr) return nullptr;
  return finishedLoad_.exchange(nullptr, std::memory_order_acq_rel);
}
