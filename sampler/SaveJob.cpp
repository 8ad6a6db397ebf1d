#include "SaveJob.h"

#include <cstring>

#include "SaveSnapshot.h"
#include "Wavefile.h"

bool SaveJob::Write() const {
  if (!snapshot || frames <= 0) return false;
  snapshot->Fill();
  const int32_t n = frames < snapshot->Frames() ? frames : snapshot->Frames();
  return WriteFile(path, snapshot->Left(), snapshot->Right(), n);
}

bool SaveJob::WriteFile(const char* target, const float* left, const float* right, int32_t n) const {
  Wavefile file(rate, target);
  file.sampler.startPoint = startPoint;
  file.sampler.loop.start = loopStart;
  file.sampler.loop.end = loopEnd;
  file.sampler.loop.type = loopType;
  // A file that cannot be created or takes fewer bytes than given is
  // dropped; the file it would replace stays.
  return file.WriteFrames(left, right, n) == n && file.Finish();
}

void SaveJob::SetValues(const SaveJob& from) {
  std::memcpy(path, from.path, sizeof path);
  rate = from.rate;
  frames = from.frames;
  startPoint = from.startPoint;
  loopStart = from.loopStart;
  loopEnd = from.loopEnd;
  loopType = from.loopType;
  serial = from.serial;
}

bool SaveJob::SameValues(const SaveJob& other) const {
  return std::strcmp(path, other.path) == 0 && rate == other.rate && frames == other.frames &&
         startPoint == other.startPoint && loopStart == other.loopStart && loopEnd == other.loopEnd &&
         loopType == other.loopType;
}
