#include "SaveSnapshot.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace {

constexpr std::size_t kPageFloats = 1024;  // 4 KiB, the smallest page

// Writes every page once, so the system maps them here on the worker and
// not at the audio thread's first copy into them.
void Touch(float* p, std::size_t count) {
  volatile float* v = p;
  for (std::size_t i = 0; i < count; i += kPageFloats) v[i] = 0.0f;
}

// Frames of the take the recorder may be writing meanwhile.
void CopyShared(float* to, float* from, int32_t count) {
  for (int32_t i = 0; i < count; ++i) to[i] = std::atomic_ref<float>(from[i]).load(std::memory_order_relaxed);
}

}  // namespace

SaveSnapshot* SaveSnapshot::Create(int32_t capacity) {
  if (capacity < 1) return nullptr;
  const std::size_t frames = static_cast<std::size_t>(capacity);
  const std::size_t stretches = (frames + kStretchFrames - 1) / kStretchFrames;
  auto* left = static_cast<float*>(std::malloc(frames * sizeof(float)));
  auto* right = static_cast<float*>(std::malloc(frames * sizeof(float)));
  auto* states = new (std::nothrow) std::atomic<uint8_t>[stretches];
  SaveSnapshot* snapshot = nullptr;
  if (left != nullptr && right != nullptr && states != nullptr) {
    Touch(left, frames);
    Touch(right, frames);
    snapshot = new (std::nothrow) SaveSnapshot(left, right, states, capacity);
  }
  if (snapshot == nullptr) {
    std::free(left);
    std::free(right);
    delete[] states;
    return nullptr;
  }
  snapshot->Reset();
  return snapshot;
}

SaveSnapshot::SaveSnapshot(float* left, float* right, std::atomic<uint8_t>* states, int32_t capacity)
    : left_(left), right_(right), states_(states), capacity_(capacity) {}

SaveSnapshot::~SaveSnapshot() {
  std::free(left_);
  std::free(right_);
  delete[] states_;
}

void SaveSnapshot::Reset() {
  source_.Reset();
  sourceLeft_ = nullptr;
  sourceRight_ = nullptr;
  frames_ = 0;
  const int32_t stretches = (capacity_ + kStretchFrames - 1) / kStretchFrames;
  for (int32_t s = 0; s < stretches; ++s) states_[s].store(kPending, std::memory_order_relaxed);
  complete_.store(false, std::memory_order_release);
}

int32_t SaveSnapshot::Begin(BufferUse<SampleBuffers> source, int32_t frames) {
  source_ = std::move(source);
  sourceLeft_ = source_ ? source_->Left() : nullptr;
  sourceRight_ = source_ ? source_->Right() : nullptr;
  frames_ = frames < capacity_ ? frames : capacity_;
  if (!source_ || frames_ < 0) frames_ = 0;
  if (source_ && frames_ > source_->Frames()) frames_ = source_->Frames();
  if (frames_ == 0) {
    source_.Reset();
    complete_.store(true, std::memory_order_release);
  }
  return frames_;
}

int32_t SaveSnapshot::StretchLength(int32_t stretch) const {
  const int32_t left = frames_ - stretch * kStretchFrames;
  return left < kStretchFrames ? left : kStretchFrames;
}

// [audio] Copies the stretch itself, or, while the worker copies it,
// puts it aside for the worker. Either way the frames are the take's as they
// are before this write, and the stretch needs no more preserving.
void SaveSnapshot::PreserveStretch(int32_t stretch) {
  const int32_t begin = stretch * kStretchFrames;
  const std::size_t bytes = static_cast<std::size_t>(StretchLength(stretch)) * sizeof(float);
  uint8_t state = kPending;
  if (states_[stretch].compare_exchange_strong(state, kAudio, std::memory_order_acq_rel)) {
    std::memcpy(left_ + begin, sourceLeft_ + begin, bytes);
    std::memcpy(right_ + begin, sourceRight_ + begin, bytes);
    states_[stretch].store(kDone, std::memory_order_release);
    return;
  }
  if (state != kWorker) return;
  std::memcpy(asideLeft_, sourceLeft_ + begin, bytes);
  std::memcpy(asideRight_, sourceRight_ + begin, bytes);
  // Fails only when the worker finished first: its copy then predates the write.
  states_[stretch].compare_exchange_strong(state, kDirty, std::memory_order_acq_rel);
}

void SaveSnapshot::FillStretch(int32_t stretch) {
  const int32_t begin = stretch * kStretchFrames;
  const int32_t length = StretchLength(stretch);
  uint8_t state = kPending;
  if (states_[stretch].compare_exchange_strong(state, kWorker, std::memory_order_acq_rel)) {
    CopyShared(left_ + begin, source_->Left() + begin, length);
    CopyShared(right_ + begin, source_->Right() + begin, length);
    state = kWorker;
    if (!states_[stretch].compare_exchange_strong(state, kDone, std::memory_order_acq_rel)) {
      // The recorder wrote into it meanwhile: the frames put aside before
      // that write are the take's.
      const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(float);
      std::memcpy(left_ + begin, asideLeft_, bytes);
      std::memcpy(right_ + begin, asideRight_, bytes);
    }
    return;
  }
  // The audio thread copies it within its block routine call.
  while (state == kAudio) {
    std::this_thread::yield();
    state = states_[stretch].load(std::memory_order_acquire);
  }
}

void SaveSnapshot::Fill() {
  if (complete_.load(std::memory_order_acquire)) return;
  const int32_t stretches = (frames_ + kStretchFrames - 1) / kStretchFrames;
  for (int32_t s = 0; s < stretches; ++s) FillStretch(s);
  source_.Reset();
  complete_.store(true, std::memory_order_release);
}
