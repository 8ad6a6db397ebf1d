#include "SaveSnapshot.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "SampleBuffers.h"
#include "SampleStore.h"

namespace {

constexpr int32_t kFramesPerWord = 32;
constexpr std::size_t kPageFloats = 1024;  // 4 KiB, the smallest page

// Writes every page once, so the system maps them here on the worker and
// not at the audio thread's first copy into them.
void Touch(float* p, std::size_t count) {
  volatile float* v = p;
  for (std::size_t i = 0; i < count; i += kPageFloats) v[i] = 0.0f;
}

}  // namespace

SaveSnapshot* SaveSnapshot::Create(int32_t capacity) {
  if (capacity < 1) return nullptr;
  const std::size_t frames = static_cast<std::size_t>(capacity);
  const std::size_t words = (frames + kFramesPerWord - 1) / kFramesPerWord;
  auto* left = static_cast<float*>(std::malloc(frames * sizeof(float)));
  auto* right = static_cast<float*>(std::malloc(frames * sizeof(float)));
  auto* preserved = static_cast<uint32_t*>(std::calloc(words, sizeof(uint32_t)));
  if (left == nullptr || right == nullptr || preserved == nullptr) {
    std::free(left);
    std::free(right);
    std::free(preserved);
    return nullptr;
  }
  Touch(left, frames);
  Touch(right, frames);
  auto* snapshot = new (std::nothrow) SaveSnapshot(left, right, preserved, capacity);
  if (snapshot == nullptr) {
    std::free(left);
    std::free(right);
    std::free(preserved);
  }
  return snapshot;
}

SaveSnapshot::SaveSnapshot(float* left, float* right, uint32_t* preserved, int32_t capacity)
    : left_(left), right_(right), preserved_(preserved), capacity_(capacity) {}

SaveSnapshot::~SaveSnapshot() {
  SampleStore::Unuse(source_);
  std::free(left_);
  std::free(right_);
  std::free(preserved_);
}

int32_t SaveSnapshot::Begin(SampleBuffers* source, int32_t frames) {
  SampleStore::Unuse(source_);
  source_ = source;
  sourceLeft_ = source != nullptr ? source->Left() : nullptr;
  front_ = 0;
  frames_ = frames < capacity_ ? frames : capacity_;
  if (source == nullptr || frames_ < 0) frames_ = 0;
  if (source != nullptr && frames_ > source->Frames()) frames_ = source->Frames();
  copied_.store(0, std::memory_order_relaxed);
  const int32_t held = frames_;
  if (held == 0) Step(0);
  return held;
}

void SaveSnapshot::PreserveFrame(int32_t index) {
  uint32_t& word = preserved_[index / kFramesPerWord];
  const uint32_t bit = 1u << (index % kFramesPerWord);
  if ((word & bit) != 0) return;
  left_[index] = source_->Left()[index];
  right_[index] = source_->Right()[index];
  word |= bit;
}

int32_t SaveSnapshot::Step(int32_t budget) {
  if (source_ == nullptr) return 0;
  const int32_t start = front_;
  const int32_t end = frames_ - front_ > budget ? front_ + budget : frames_;
  const float* fromLeft = source_->Left();
  const float* fromRight = source_->Right();
  int32_t i = front_;
  while (i < end) {
    // A run of frames none of which was preserved copies in one go.
    int32_t runEnd = i;
    while (runEnd < end && preserved_[runEnd / kFramesPerWord] == 0) {
      runEnd = (runEnd / kFramesPerWord + 1) * kFramesPerWord;
    }
    if (runEnd > end) runEnd = end;
    if (runEnd > i) {
      const std::size_t bytes = static_cast<std::size_t>(runEnd - i) * sizeof(float);
      std::memcpy(left_ + i, fromLeft + i, bytes);
      std::memcpy(right_ + i, fromRight + i, bytes);
      i = runEnd;
      continue;
    }
    // A word with preserved frames: those keep their copy, and the bits of
    // the frames the front passes are cleared for the next save.
    uint32_t& word = preserved_[i / kFramesPerWord];
    const int32_t wordEnd = (i / kFramesPerWord + 1) * kFramesPerWord < end
                                ? (i / kFramesPerWord + 1) * kFramesPerWord
                                : end;
    for (; i < wordEnd; ++i) {
      const uint32_t bit = 1u << (i % kFramesPerWord);
      if ((word & bit) != 0) {
        word &= ~bit;
      } else {
        left_[i] = fromLeft[i];
        right_[i] = fromRight[i];
      }
    }
  }
  front_ = end;
  copied_.store(front_, std::memory_order_release);
  if (front_ == frames_) {
    SampleStore::Unuse(source_);
    source_ = nullptr;
    sourceLeft_ = nullptr;
  }
  return end - start;
}
