// One load of a sample file into fresh sample buffers: what to read, and
// what the reading found. For a "Reload" the owner's file worker ([worker])
// runs it and hands it to the owner's audio thread through the store; a
// "File Name" change runs it at once on [audio]; the LV2 form's worker fills
// one from its own decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class FileReader;
class SampleBuffers;

class LoadJob {
 public:
  // `capacity`: the frames of the buffers to load into; `loadSerial`: the owner's load
  // number when the job was made (a newer load or reallocation supersedes it).
  LoadJob(const char* filePath, int32_t capacity, uint32_t loadSerial);
  // Frees buffers that were not handed over; drops the file it holds.
  ~LoadJob();
  LoadJob(const LoadJob&) = delete;
  LoadJob& operator=(const LoadJob&) = delete;

  // [worker] (or [audio], see above): opens the file (FileReader) and
  // decodes it (Wavefile). Not in an audio
  // thread's block routine: it allocates and does file work. `mayWait`: see
  // FileReader::Open (false for the "File Name" load on the audio thread).
  void Run(bool mayWait = true);

  const std::string path;
  const int32_t frames;
  const uint32_t serial;

  // Results, valid once Run has returned.
  bool ok = false;
  SampleBuffers* buffers = nullptr;      // the loaded frames, zeros after them
  std::shared_ptr<FileReader> wavefile;  // the file, kept open while the module holds it
  int32_t sampleCount = 0;               // frames stored
  double startPoint = 0.0;               // frames, as the file's "smpl" chunk gives them
  double loopStart = 0.0;
  double loopEnd = 0.0;

  LoadJob* nextSpent = nullptr;  // owner's list of jobs to free
};
