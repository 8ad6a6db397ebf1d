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

SaveSnapshot::SaveSnapshot(float* leftChannel, float* rightChannel, std::atomic<uint8_t>* stretchStates,
                           int32_t frameCapacity)
    : left(leftChannel), right(rightChannel), states(stretchStates), capacity(frameCapacity) {}

SaveSnapshot::~SaveSnapshot() {
  std::free(left);
  std::free(right);
  delete[] states;
}

void SaveSnapshot::Reset() {
  source.Reset();
  sourceLeft = nullptr;
  sourceRight = nullptr;
  frames = 0;
  const int32_t stretches = (capacity + kStretchFrames - 1) / kStretchFrames;
  for (int32_t s = 0; s < stretches; ++s) states[s].store(kPending, std::memory_order_relaxed);
  complete.store(false, std::memory_order_release);
}

int32_t SaveSnapshot::Begin(BufferUse<SampleBuffers> take, int32_t count) {
  source = std::move(take);
  sourceLeft = source ? source->Left() : nullptr;
  sourceRight = source ? source->Right() : nullptr;
  frames = count < capacity ? count : capacity;
  if (!source || frames < 0) frames = 0;
  if (source && frames > source->Frames()) frames = source->Frames();
  if (frames == 0) {
    source.Reset();
    complete.store(true, std::memory_order_release);
  }
  return frames;
}

int32_t SaveSnapshot::StretchLength(int32_t stretch) const {
  const int32_t remaining = frames - stretch * kStretchFrames;
  return remaining < kStretchFrames ? remaining : kStretchFrames;
}

// [audio] Copies the stretch itself, or, while the worker copies it,
// puts it aside for the worker. Either way the frames are the take's as they
// are before this write, and the stretch needs no more preserving.
void SaveSnapshot::PreserveStretch(int32_t stretch) {
  const int32_t begin = stretch * kStretchFrames;
  const std::size_t bytes = static_cast<std::size_t>(StretchLength(stretch)) * sizeof(float);
  uint8_t state = kPending;
  if (states[stretch].compare_exchange_strong(state, kAudio, std::memory_order_acq_rel)) {
    std::memcpy(left + begin, sourceLeft + begin, bytes);
    std::memcpy(right + begin, sourceRight + begin, bytes);
    states[stretch].store(kDone, std::memory_order_release);
    return;
  }
  if (state != kWorker) return;
  std::memcpy(asideLeft, sourceLeft + begin, bytes);
  std::memcpy(asideRight, sourceRight + begin, bytes);
  // Fails only when the worker finished first: its copy then predates the write.
  states[stretch].compare_exchange_strong(state, kDirty, std::memory_order_acq_rel);
}

void SaveSnapshot::FillStretch(int32_t stretch) {
  const int32_t begin = stretch * kStretchFrames;
  const int32_t length = StretchLength(stretch);
  uint8_t state = kPending;
  if (states[stretch].compare_exchange_strong(state, kWorker, std::memory_order_acq_rel)) {
    CopyShared(left + begin, source->Left() + begin, length);
    CopyShared(right + begin, source->Right() + begin, length);
    state = kWorker;
    if (!states[stretch].compare_exchange_strong(state, kDone, std::memory_order_acq_rel)) {
      // The recorder wrote into it meanwhile: the frames put aside before
      // that write are the take's.
      const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(float);
      std::memcpy(left + begin, asideLeft, bytes);
      std::memcpy(right + begin, asideRight, bytes);
    }
    return;
  }
  // The audio thread copies it within its block routine call.
  while (state == kAudio) {
    std::this_thread::yield();
    state = states[stretch].load(std::memory_order_acquire);
  }
}

void SaveSnapshot::Fill() {
  if (complete.load(std::memory_order_acquire)) return;
  const int32_t stretches = (frames + kStretchFrames - 1) / kStretchFrames;
  for (int32_t s = 0; s < stretches; ++s) FillStretch(s);
  source.Reset();
  complete.store(true, std::memory_order_release);
}
