/*
 * Opens and parses the file, then allocates buffers and decodes into them; ok is set last, so
 * every early return leaves it false.
 */
#include "LoadJob.h"

#include <new>
#include <utility>

#include "FileReader.h"
#include "SampleBuffers.h"
#include "Wavefile.h"

LoadJob::LoadJob(const char* filePath, int32_t capacity, uint32_t loadSerial)
    : path(filePath), frames(capacity), serial(loadSerial) {}

// Whoever takes the buffers over must null the pointer, or they are freed here too.
LoadJob::~LoadJob() { delete buffers; }

void LoadJob::Run(bool mayWait) {
  auto file = std::make_shared<FileReader>();
  if (!file->Open(path.c_str(), mayWait)) return;
  Wavefile wave;
  // Nothing of an unusable file is read: it closes here at once.
  if (wave.Parse(*file) != WaveResult::Ok) return;
  buffers = SampleBuffers::Create(frames);
  if (buffers == nullptr) return;
  const int32_t n = wave.Decode(*file, buffers->Left(), buffers->Right(), frames);  // 0 .. frames
  sampleCount = n;
  startPoint = wave.sampler.startPoint;
  loopStart = wave.sampler.loop.start;
  // A loop end of 0 becomes the decoded length: 48000 frames give 48000.0.
  loopEnd = wave.sampler.loop.end != 0 ? static_cast<double>(wave.sampler.loop.end) : n;
  wavefile = std::move(file);
  ok = true;
}
