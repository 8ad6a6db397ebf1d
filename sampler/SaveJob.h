// One save of the recording: a copy of its frames taken on the owner's
// thread when "Save" turns On, and the writing Wavefile. The save worker owns
// the job and frees it; the module may drop its share of the Wavefile at any
// time without disturbing the worker.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class SampleBuffers;
class Wavefile;

class SaveJob {
 public:
  // The saves of one instance, which may finish in any order: a save's file
  // is put in place only while no newer save of the instance is.
  struct Order {
    std::mutex mutex;
    uint32_t newestPlaced = 0;  // serial of the newest save in place, 0: none
  };

  // Copies `frames` frames of both buffers; null when memory is short.
  // `serial`: this save's number in `order`, counting from 1.
  static SaveJob* Create(const float* left, const float* right, int32_t frames,
                         std::shared_ptr<Wavefile> file, Order* order, uint32_t serial);
  ~SaveJob();
  SaveJob(const SaveJob&) = delete;
  SaveJob& operator=(const SaveJob&) = delete;

  // Worker thread: writes the header and every frame, then puts the file in
  // place, or discards it when a newer save already is.
  void Run();

 private:
  SaveJob(SampleBuffers* copy, int32_t frames, std::shared_ptr<Wavefile> file, Order* order,
          uint32_t serial);

  SampleBuffers* copy_;
  int32_t frames_;
  std::shared_ptr<Wavefile> file_;
  Order* order_;
  uint32_t serial_;
};
