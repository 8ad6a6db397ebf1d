#include "SaveJob.h"

#include "SaveSnapshot.h"
#include "Wavefile.h"

bool SaveJob::Write() const {
  if (snapshot == nullptr || frames <= 0) return false;
  snapshot->Fill();
  Wavefile file(rate, path);
  file.sampler.startPoint = startPoint;
  file.sampler.loop.start = loopStart;
  file.sampler.loop.end = loopEnd;
  file.sampler.loop.type = loopType;
  const int32_t n = frames < snapshot->Frames() ? frames : snapshot->Frames();
  // A file that cannot be created or takes fewer bytes than given is
  // dropped; the file it would replace stays.
  if (file.WriteFrames(snapshot->Left(), snapshot->Right(), n) != n) return false;
  return file.Finish();
}
