// Loopcatch's take files: loads, reloads, saves and the copies of a host's
// state save. Loads fill fresh buffers that replace the current ones, so
// nothing ever writes buffers another thread may be playing.
#include "TakeFiles.h"

#include <cmath>
#include <cstring>
#include <new>

#include "../dsp/FloatMode.h"
#include "LoadJob.h"
#include "Player.h"
#include "Recorder.h"
#include "SampleBuffers.h"
#include "SampleStore.h"
#include "SaveJob.h"
#include "SaveSnapshot.h"
#include "SaveWorker.h"

using namespace loopcatch;

static_assert(TakeFiles::kPathSize == SaveJob::kPathSize);
static_assert(SaveSnapshot::kStretchFrames % TakeFiles::kWatchFrames == 0);

static_assert(sizeof(SaveWorker::Recording) <= sizeof(void*) &&
              alignof(SaveWorker::Recording) <= alignof(void*));

namespace {

// The points a save writes, in frames: the nearest whole frames of `start`,
// `loop` and `end` (positions in frames).
void RoundPoints(SaveJob& job, double start, double loop, double end) {
  job.startPoint = FloatMode::Truncate(std::nearbyint(start));
  job.loopStart = static_cast<uint32_t>(FloatMode::Truncate(std::nearbyint(loop)));
  job.loopEnd = static_cast<uint32_t>(FloatMode::Truncate(std::nearbyint(end)));
}

}  // namespace

TakeFiles::TakeFiles(Player& takePlayer, Recorder& takeRecorder, std::atomic<SampleStore*>& leadStore)
    : player(takePlayer),
      recorder(takeRecorder),
      store(leadStore),
      saver(std::make_unique<SaveWorker>()),
      takeCopy(std::make_unique<SaveJob>()) {}

TakeFiles::~TakeFiles() = default;

void TakeFiles::Start(int32_t capacity, int32_t rate) {
  sampleRateInt = rate;
  saver->Start(capacity, store.load());
}

void TakeFiles::Stop() { saver->Stop(); }

void TakeFiles::BuffersReplaced(int32_t capacity) {
  ++loadSerial;
  saver->Prepare(capacity);
}

void TakeFiles::SetPath(const char* path) { std::memcpy(filePath, path, kPathSize); }

void TakeFiles::Reserve() { saver->Reserve(); }

// [audio] The player sees whether a file is held (the points then stay).
void TakeFiles::Held() { player.fileHeld = wavefile != nullptr; }

bool TakeFiles::LoadFile() {
  if (store.load() == nullptr) return false;
  ++loadSerial;
  wavefile.reset();  // closes the file it holds, which may be the one to load
  Held();
  LoadJob job(filePath, player.bufferSize, loadSerial);
  try {
    job.Run(false);  // this thread is not held up for a locked file
  } catch (...) {
    return false;  // memory short: the recording stays as it was
  }
  ApplyLoad(job, true);
  return job.ok;
}

void TakeFiles::Reload() {
  recorder.bufferFull = 0;
  recorder.recording = 0;
  ++loadSerial;
  saver->Reload(filePath, player.bufferSize, loadSerial);
}

void TakeFiles::TakeFinishedLoad() {
  SampleStore* shared = store.load(std::memory_order_relaxed);
  LoadJob* job = shared->TakeLoad();
  if (job != nullptr) TakeLoad(*shared, job);
}

// [audio] Out of line: BeginLeadBlock inlines the check above into every
// block, and this rare work would only widen its frame.
[[gnu::noinline]] void TakeFiles::TakeLoad(SampleStore& shared, LoadJob* job) {
  if (job->serial == loadSerial) ApplyLoad(*job, player.edit == 0);
  job->nextSpent = spentLoads;
  spentLoads = job;
  RetireSpent(&shared);
}

// The spent loads and the store's retired buffers to the worker, which
// frees them off this thread; true when it took them (else the buffers go
// back on the store's list and the loads stay).
bool TakeFiles::RetireSpent(SampleStore* shared) {
  SampleBuffers* retired = shared != nullptr ? shared->DetachRetired() : nullptr;
  if (saver->Retire(spentLoads, retired)) {
    spentLoads = nullptr;
    return true;
  }
  if (shared != nullptr) shared->KeepRetired(retired);
  return false;
}

// [audio] The load's result becomes the take. The old FileReader leaves with
// the job; a failed load leaves the module holding none.
void TakeFiles::ApplyLoad(LoadJob& job, bool takePoints) {
  wavefile.swap(job.wavefile);
  Held();
  if (!job.ok) return;
  SampleStore* shared = store.load(std::memory_order_relaxed);
  shared->Install(job.buffers);
  recorder.UseBuffers(player, job.buffers);
  job.buffers = nullptr;
  player.sampleCount = job.sampleCount < player.bufferSize ? job.sampleCount : player.bufferSize;
  player.samplesLevel = static_cast<float>(player.sampleCount) * kLevelPerFrame;
  if (takePoints) {
    // A file's points may lie beyond the frames it brought.
    player.startPos = job.startPoint;
    player.loopPos = job.loopStart;
    player.endPos = job.loopEnd;
    player.LimitPositions();
    // Points that cannot play (no loop before the end, a start after the
    // end) give way to the whole take.
    if (!(player.loopPos < player.endPos) || player.startPos > player.endPos) {
      player.startPos = 0.0;
      player.loopPos = 0.0;
      player.endPos = player.sampleCount;
      player.LimitPositions();
    }
  }
  recorder.bufferFull = 0;
  recorder.recording = 0;
  player.lastEnd = -1.0f;
  shared->Publish(player.sampleCount, recorder.recording);
}

void TakeFiles::ReleaseSpent() {
  SampleStore* shared = store.load();
  if (RetireSpent(shared)) return;
  while (spentLoads != nullptr) {
    LoadJob* next = spentLoads->nextSpent;
    delete spentLoads;
    spentLoads = next;
  }
  if (shared != nullptr) shared->FreeRetired();
}

bool TakeFiles::AdoptLoad(LoadJob& job, bool takePoints) {
  if (store.load() == nullptr) return false;
  ++loadSerial;
  ApplyLoad(job, takePoints);
  return job.ok;
}

SampleBuffers* TakeFiles::DetachRetired() {
  SampleStore* shared = store.load();
  return shared != nullptr ? shared->DetachRetired() : nullptr;
}

void TakeFiles::StartSave() {
  if (recorder.recording == 1) {
    saver->Defer(filePath);
    return;
  }
  SaveJob job;
  std::memcpy(job.path, filePath, sizeof job.path);
  SaveTake(job);
}

// [audio] The take as it is now, with its points and loop type, to the file
// `job` names. A take of no frames saves nothing.
void TakeFiles::SaveTake(SaveJob& job) {
  if (store.load(std::memory_order_relaxed) == nullptr) return;
  SaveValues(job);
  saver->Save(job, wavefile);
  Held();
}

// [any] The take's rate, frames, points and loop type as a save writes them.
void TakeFiles::SaveValues(SaveJob& job) const {
  job.rate = sampleRateInt;
  job.frames = player.sampleCount;
  RoundPoints(job, player.startPos, player.loopPos, player.endPos);
  if (player.loopMode == kLoopOn) {
    job.loopType = player.speed > 0.0f ? 0 : 2;
  } else if (player.loopMode == kLoopAlternating) {
    job.loopType = 1;
  } else {
    job.loopType = 99;
  }
}

// [any] The values of a save for a host's state: a reopened session plays
// from the file's points, so while the points follow the inputs they are
// those the inputs give a new play now (a take that never played holds none
// yet), and the direction is the Pitch/Speed input's.
void TakeFiles::StateValues(SaveJob& job, const PlayInputs* inputs) const {
  SaveValues(job);
  if (inputs == nullptr || (player.edit != 1 && wavefile != nullptr)) return;
  double start, loop, end;
  int32_t loopAt, endAt;
  player.PointsFrom(inputs->start, inputs->end, inputs->loop, true, start, loop, end, loopAt, endAt);
  RoundPoints(job, start, loop, end);
  if (player.loopMode == kLoopOn) job.loopType = inputs->pitch < 0.0f ? 2 : 0;
}

void TakeFiles::SaveStep() {
  if (recorder.recording == 0 && saver->HasDeferred() && store.load(std::memory_order_relaxed) != nullptr) {
    SaveDeferred();
  }
  saver->Step();
}

// [audio] Out of line, as TakeLoad.
[[gnu::noinline]] void TakeFiles::SaveDeferred() {
  SaveJob values;
  SaveValues(values);
  saver->SaveDeferred(values, wavefile);
  Held();
}

bool TakeFiles::HasDeferred() const { return saver->HasDeferred(); }
uint32_t TakeFiles::SavesIssued() const { return saver->Issued(); }
uint32_t TakeFiles::SavesLanded() const { return saver->Landed(); }

// Flattened: the saves' step and the check for a finished reload inline
// here, which a lead runs once per block.
[[gnu::flatten]] void TakeFiles::BeginLeadBlock() {
  // From here to EndLeadBlock the worker starts no copy of the take.
  new (writingScope) SaveWorker::Recording(saver.get());
  SaveStep();
  TakeFinishedLoad();
  watchedLeft = nullptr;  // the copies may have changed since the last block
}

void TakeFiles::EndLeadBlock() {
  std::launder(reinterpret_cast<SaveWorker::Recording*>(writingScope))->~Recording();
}

void TakeFiles::NoteWrite(const float* left, int32_t index) { saver->BeforeWrite(left, index); }

bool TakeFiles::WriteTake(const char* path, const PlayInputs* inputs) {
  SaveJob job;
  StateValues(job, inputs);
  if (job.frames <= 0 || player.bufferL == nullptr) return false;
  return SaveWorker::WriteFile(job, path, player.bufferL, player.bufferR, job.frames);
}

bool TakeFiles::BeginTakeCopy(const PlayInputs* inputs) {
  SampleStore* shared = store.load(std::memory_order_relaxed);
  takeCopy->snapshot.Reset();
  StateValues(*takeCopy, inputs);
  if (shared == nullptr || takeCopy->frames <= 0) return true;  // no take: nothing to copy
  return saver->Copy(*takeCopy);
}

bool TakeFiles::WriteTakeCopy(const char* path) {
  SaveSnapshot* snapshot = takeCopy->snapshot.Get();
  if (snapshot == nullptr) return false;
  snapshot->Fill();
  const int32_t frames = snapshot->Frames();
  const bool written = path != nullptr && frames > 0 &&
                       SaveWorker::WriteFile(*takeCopy, path, snapshot->Left(), snapshot->Right(), frames);
  takeCopy->snapshot.Reset();
  return written;
}
