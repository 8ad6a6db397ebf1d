// Loopcatch: loading and saving sample files.
#include <cmath>
#include <cstring>

#include "LoadJob.h"
#include "Module.h"
#include "ModuleInternal.h"
#include "SampleBuffers.h"
#include "SampleStore.h"
#include "SaveJob.h"
#include "SaveSnapshot.h"

using namespace loopcatch;

// ---------------------------------------------------------------------------
// Sample files (owner only). Loads fill fresh buffers that replace the
// current ones, so nothing ever writes buffers another thread may be playing.

// "File Name" changed: loads at once, on the audio thread.
void Module::LoadFile() {
  if (store.load() == nullptr) return;
  ++loadSerial;
  wavefile.reset();  // closes the file it holds, which may be the one to load
  LoadJob job(filePath, bufferSize, loadSerial);
  try {
    job.Run(false);  // this thread is not held up for a locked file
  } catch (...) {
    return;  // memory short: the recording stays as it was
  }
  ApplyLoad(job, true);
  if (job.ok) Announce(kPinSamplesOut, SampleClock(), kStep);
}

// Audio thread, owner: takes a finished reload unless a newer load or a
// reallocation superseded it. Frees nothing: the job (with the Wavefile it
// carries away) and the buffers it replaced go back to the file worker.
void Module::TakeFinishedLoad() {
  SampleStore* shared = store.load(std::memory_order_relaxed);
  LoadJob* job = shared->TakeLoad();
  if (job == nullptr) return;
  if (job->serial == loadSerial) ApplyLoad(*job, edit == 0);
  job->nextSpent = spentLoads;
  spentLoads = job;
  SampleBuffers* retired = shared->DetachRetired();
  if (saver.Retire(spentLoads, retired)) {
    spentLoads = nullptr;
  } else {
    shared->KeepRetired(retired);
  }
}

// Owner's thread: the load's result becomes the recording. The old Wavefile
// leaves with the job; a failed load leaves the module holding none.
void Module::ApplyLoad(LoadJob& job, bool takePoints) {
  wavefile.swap(job.wavefile);
  if (!job.ok) return;
  SampleStore* shared = store.load(std::memory_order_relaxed);
  shared->Install(job.buffers);
  UseBuffers(job.buffers);
  job.buffers = nullptr;
  sampleCount = job.sampleCount < bufferSize ? job.sampleCount : bufferSize;
  samplesLevel = static_cast<float>(sampleCount) * kLevelPerFrame;
  if (takePoints) {
    // A file's points may lie beyond the frames it brought.
    startPos = job.startPoint;
    loopPos = job.loopStart;
    endPos = job.loopEnd;
    LimitPositions();
    // Points that cannot play (no loop before the end, a start after the
    // end) give way to the whole take.
    if (!(loopPos < endPos) || startPos > endPos) {
      startPos = 0.0;
      loopPos = 0.0;
      endPos = sampleCount;
      LimitPositions();
    }
  }
  bufferFull = 0;
  recording = 0;
  lastEnd = -1.0f;
  PublishTake();
}

// Owner's thread, outside the block routines: hands the taken load jobs (and
// the Wavefiles they carry away) and the replaced buffers to the file worker,
// which frees them once nobody uses them; without a worker (closing) frees
// them here.
void Module::ReleaseSpent() {
  SampleStore* shared = store.load();
  SampleBuffers* retired = shared != nullptr ? shared->DetachRetired() : nullptr;
  if (saver.Retire(spentLoads, retired)) {
    spentLoads = nullptr;
    return;
  }
  if (shared != nullptr) shared->KeepRetired(retired);
  while (spentLoads != nullptr) {
    LoadJob* next = spentLoads->nextSpent;
    delete spentLoads;
    spentLoads = next;
  }
  if (shared != nullptr) shared->FreeRetired();
}

// "File Name" changed: the host's openable path, when it fits; one that does
// not is refused (the path becomes empty: nothing loads, "Save" writes
// nothing) rather than cut to another file's name. The host is asked with
// one byte more than fits, so a path that fills it did not fit.
void Module::ReadFilePath() {
  char path[kFilePathSize + 1];
  std::memcpy(path, filePath, kFilePathSize);  // kept when the host writes nothing
  path[kFilePathSize] = '\0';
  CallHost(kHostGetPinFilePath, kPinFileName, kFilePathSize + 1, path);
  path[kFilePathSize] = '\0';
  if (std::strlen(path) >= static_cast<size_t>(kFilePathSize)) path[0] = '\0';
  std::memcpy(filePath, path, kFilePathSize);
}

// "Save" turned On: hands the take to the file worker, or, while a take or
// an overdub is being recorded, waits for it to end (SaveStep) and saves it
// then. Copies, allocates, frees and starts nothing here.
void Module::StartSave() {
  static_assert(kFilePathSize == SaveJob::kPathSize);
  if (recording == 1) {
    saver.Defer(filePath);
    return;
  }
  SaveJob job;
  std::memcpy(job.path, filePath, sizeof job.path);
  SaveTake(job);
}

// Audio thread: the take as it is now, with its points and loop type, to
// the file `job` names. A take of no frames saves nothing.
void Module::SaveTake(SaveJob& job) {
  SampleStore* shared = store.load(std::memory_order_relaxed);
  if (shared == nullptr) return;
  SaveValues(job);
  saver.Save(job, wavefile);
}

// The take's rate, frames, points and loop type as a save writes them.
void Module::SaveValues(SaveJob& job) const {
  job.rate = sampleRateInt;
  job.frames = sampleCount;
  job.startPoint = FloatMode::Truncate(std::nearbyint(startPos));
  job.loopStart = static_cast<uint32_t>(FloatMode::Truncate(std::nearbyint(loopPos)));
  job.loopEnd = static_cast<uint32_t>(FloatMode::Truncate(std::nearbyint(endPos)));
  if (loopMode == kLoopOn) {
    job.loopType = speed > 0.0f ? 0 : 2;
  } else if (loopMode == kLoopAlternating) {
    job.loopType = 1;
  } else {
    job.loopType = 99;
  }
}

// The values of a save for a host's state: a reopened session plays from
// the file's points, so while the points follow the inputs they are those
// the inputs give a new play now (a take that never played holds none
// yet), and the direction is the Pitch/Speed input's.
void Module::StateValues(SaveJob& job) const {
  SaveValues(job);
  if (!pinsBound || (edit != 1 && wavefile != nullptr)) return;
  double start, loop, end;
  int32_t loopAt, endAt;
  PointsFrom(startPointIn[0], endPointIn[0], loopPointIn[0], true, start, loop, end, loopAt, endAt);
  job.startPoint = FloatMode::Truncate(std::nearbyint(start));
  job.loopStart = static_cast<uint32_t>(FloatMode::Truncate(std::nearbyint(loop)));
  job.loopEnd = static_cast<uint32_t>(FloatMode::Truncate(std::nearbyint(end)));
  if (loopMode == kLoopOn) job.loopType = pitchIn[0] < 0.0f ? 2 : 0;
}

void Module::AdoptLoad(LoadJob& job, bool asFileName) {
  if (store.load() == nullptr) return;
  ++loadSerial;
  if (asFileName) ReadFilePath();
  ApplyLoad(job, asFileName || edit == 0);
  if (job.ok) Announce(kPinSamplesOut, SampleClock(), kStep);
}

SampleBuffers* Module::DetachRetired() {
  SampleStore* shared = store.load();
  return shared != nullptr ? shared->DetachRetired() : nullptr;
}

bool Module::WriteTake(const char* path) {
  SaveJob job;
  StateValues(job);
  if (job.frames <= 0 || bufferL == nullptr) return false;
  return SaveWorker::WriteFile(job, path, bufferL, bufferR, job.frames);
}

bool Module::BeginTakeCopy() {
  SampleStore* shared = store.load(std::memory_order_relaxed);
  takeCopy.snapshot.Reset();
  StateValues(takeCopy);
  if (shared == nullptr || takeCopy.frames <= 0) return true;  // no take: nothing to copy
  return saver.Copy(takeCopy);
}

bool Module::WriteTakeCopy(const char* path) {
  SaveSnapshot* snapshot = takeCopy.snapshot.Get();
  if (snapshot == nullptr) return false;
  snapshot->Fill();
  const int32_t frames = snapshot->Frames();
  const bool written = path != nullptr && frames > 0 &&
                       SaveWorker::WriteFile(takeCopy, path, snapshot->Left(), snapshot->Right(), frames);
  takeCopy.snapshot.Reset();
  return written;
}

// Audio thread, first thing in every owner routine call: starts the saves
// that waited for a take to end, and the file worker's step.
void Module::SaveStep() {
  if (recording == 0 && saver.HasDeferred() && store.load(std::memory_order_relaxed) != nullptr) {
    SaveJob values;
    SaveValues(values);
    saver.SaveDeferred(values, wavefile);
  }
  saver.Step();
}
