#include "SaveJob.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "Wavefile.h"

SaveJob* SaveJob::Create(const float* left, const float* right, int32_t frames,
                         std::shared_ptr<Wavefile> file) {
  if (left == nullptr || right == nullptr || frames < 0) frames = 0;
  // One spare float each, so that an empty recording still gets buffers.
  const std::size_t count = static_cast<std::size_t>(frames) + 1;
  auto* l = static_cast<float*>(std::calloc(count, sizeof(float)));
  auto* r = static_cast<float*>(std::calloc(count, sizeof(float)));
  SaveJob* job = nullptr;
  if (l != nullptr && r != nullptr) {
    if (frames > 0) {
      std::memcpy(l, left, static_cast<std::size_t>(frames) * sizeof(float));
      std::memcpy(r, right, static_cast<std::size_t>(frames) * sizeof(float));
    }
    job = new (std::nothrow) SaveJob(l, r, frames, std::move(file));
  }
  if (job == nullptr) {
    std::free(l);
    std::free(r);
  }
  return job;
}

SaveJob::SaveJob(float* left, float* right, int32_t frames, std::shared_ptr<Wavefile> file)
    : left_(left), right_(right), frames_(frames), file_(std::move(file)) {}

SaveJob::~SaveJob() {
  std::free(left_);
  std::free(right_);
}

void SaveJob::Run() {
  file_->WriteFrames(left_, right_, frames_);
  file_->Finish();
}
