#include "SaveJob.h"

#include <chrono>
#include <thread>

#include "SaveSnapshot.h"
#include "Wavefile.h"

namespace {
// How long the worker waits for the copy to make more frames ready.
constexpr std::chrono::milliseconds kCopyWait{1};
}  // namespace

bool SaveJob::Write() const {
  if (snapshot == nullptr || frames <= 0) return false;
  Wavefile file(rate, path);
  file.sampler.startPoint = startPoint;
  file.sampler.loop.start = loopStart;
  file.sampler.loop.end = loopEnd;
  file.sampler.loop.type = loopType;
  int32_t written = 0;
  while (written < frames) {
    int32_t ready = snapshot->Copied();
    if (ready > frames) ready = frames;
    if (ready == written) {
      std::this_thread::sleep_for(kCopyWait);
      continue;
    }
    const int32_t n = ready - written;
    // A file that cannot be created or takes fewer bytes than given is
    // dropped; the file it would replace stays.
    if (file.WriteFrames(snapshot->Left() + written, snapshot->Right() + written, n) != n) return false;
    written = ready;
  }
  return file.Finish();
}
