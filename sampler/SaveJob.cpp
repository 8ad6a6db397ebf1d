#include "SaveJob.h"

#include <cstring>
#include <new>
#include <utility>

#include "SampleBuffers.h"
#include "Wavefile.h"

SaveJob* SaveJob::Create(const float* left, const float* right, int32_t frames,
                         std::shared_ptr<Wavefile> file, Order* order, uint32_t serial) {
  if (left == nullptr || right == nullptr || frames < 0) frames = 0;
  SampleBuffers* copy = SampleBuffers::Create(frames);
  if (copy == nullptr) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(frames) * sizeof(float);
  if (bytes > 0) {
    std::memcpy(copy->Left(), left, bytes);
    std::memcpy(copy->Right(), right, bytes);
  }
  auto* job = new (std::nothrow) SaveJob(copy, frames, std::move(file), order, serial);
  if (job == nullptr) delete copy;
  return job;
}

SaveJob::SaveJob(SampleBuffers* copy, int32_t frames, std::shared_ptr<Wavefile> file, Order* order,
                 uint32_t serial)
    : copy_(copy), frames_(frames), file_(std::move(file)), order_(order), serial_(serial) {}

SaveJob::~SaveJob() { delete copy_; }

void SaveJob::Run() {
  file_->WriteFrames(copy_->Left(), copy_->Right(), frames_);
  std::lock_guard<std::mutex> lock(order_->mutex);
  if (static_cast<int32_t>(serial_ - order_->newestPlaced) <= 0) {
    file_->Discard();
  } else if (file_->Finish()) {
    order_->newestPlaced = serial_;
  }
}
