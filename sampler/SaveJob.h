// One save of the recording: a copy of its frames taken on the owner's
// thread when "Save" turns On, and the writing Wavefile. The save worker owns
// the job and frees it; the module may drop its share of the Wavefile at any
// time without disturbing the worker.
#pragma once

#include <cstdint>
#include <memory>

class Wavefile;

class SaveJob {
 public:
  // Copies `frames` frames of both buffers; null when memory is short.
  static SaveJob* Create(const float* left, const float* right, int32_t frames,
                         std::shared_ptr<Wavefile> file);
  ~SaveJob();
  SaveJob(const SaveJob&) = delete;
  SaveJob& operator=(const SaveJob&) = delete;

  // Worker thread: writes the header and every frame, then completes the file.
  void Run();

 private:
  SaveJob(float* left, float* right, int32_t frames, std::shared_ptr<Wavefile> file);

  float* left_;
  float* right_;
  int32_t frames_;
  std::shared_ptr<Wavefile> file_;
};
