#include "LoadJob.h"

#include <new>

#include "SampleBuffers.h"
#include "Wavefile.h"

LoadJob::LoadJob(const char* filePath, int32_t capacity, uint32_t loadSerial)
    : path(filePath), frames(capacity), serial(loadSerial) {}

LoadJob::~LoadJob() { delete buffers; }

void LoadJob::Run(bool mayWait) {
  std::shared_ptr<Wavefile> file(new Wavefile);
  if (file->OpenRead(path.c_str(), mayWait) != WaveResult::Ok) return;
  buffers = SampleBuffers::Create(frames);
  if (buffers == nullptr) return;
  const int32_t n = file->ReadFrames(buffers->Left(), buffers->Right(), frames);  // 0 .. frames
  sampleCount = n;
  startPoint = file->sampler.startPoint;
  loopStart = file->sampler.loop.start;
  loopEnd = file->sampler.loop.end != 0 ? static_cast<double>(file->sampler.loop.end) : n;
  wavefile = std::move(file);
  ok = true;
}
