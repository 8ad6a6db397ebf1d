// Loopcatch's take files, the lead's alone: the file path, the load at a
// "File Name" change, the reloads and saves its save worker (SaveWorker)
// runs, the loads a host runs itself (the LV2 plug-in's AdoptLoad and
// DetachRetired), the copies of the take a host's state save writes, and the
// file (FileReader) it last loaded or saved. A load's result becomes the take in the
// Player (and ends what the Recorder was recording). The header names the
// file and thread classes only, so the audio loops may include it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class LoadJob;
class SampleBuffers;
class SampleStore;
class SaveWorker;
struct SaveJob;
class FileReader;

namespace loopcatch {
class Player;
class Recorder;
}  // namespace loopcatch

class TakeFiles {
 public:
  static constexpr int32_t kPathSize = 300;
  // Frames of a stretch the copies of the take preserve at once (a
  // divisor of SaveSnapshot's).
  static constexpr uint32_t kWatchFrames = 256;

  // Frame 0 of the inputs a new play would take its points and direction
  // from (host scale, 1.0 = 10 V), for the points a host's state saves.
  struct PlayInputs {
    float start;
    float end;
    float loop;
    float pitch;
  };

  // [owner] Works on the take of `takePlayer` and `takeRecorder`, in the
  // buffers of the lead's `leadStore` (which may still be unset).
  TakeFiles(loopcatch::Player& takePlayer, loopcatch::Recorder& takeRecorder,
            std::atomic<SampleStore*>& leadStore);
  ~TakeFiles();
  TakeFiles(const TakeFiles&) = delete;
  TakeFiles& operator=(const TakeFiles&) = delete;

  // [owner] Starts the save worker for buffers of `capacity` frames; saves
  // write `rate` frames per second.
  void Start(int32_t capacity, int32_t rate);
  // [owner] Closing: writes the saves asked for and ends the worker.
  void Stop();
  // [audio] New buffers of `capacity` frames: a load still running was
  // sized for the old ones, and the worker's snapshots follow.
  void BuffersReplaced(int32_t capacity);

  // [audio] The path loads and saves use: zero-terminated, kPathSize bytes.
  const char* Path() const { return filePath; }
  void SetPath(const char* path);

  // [audio] "File Name" changed: the nodes of the next saves and reloads
  // are at hand, then the file loads at once. True when it loaded.
  void Reserve();
  bool LoadFile();
  // [audio] "Reload": the worker loads the path into fresh buffers.
  void Reload();
  // [audio] Takes a finished reload unless a newer load or a reallocation
  // superseded it. Frees nothing: the job (with the FileReader it carries
  // away) and the buffers it replaced go back to the file worker.
  void TakeFinishedLoad();
  // [audio] Hands the taken load jobs and the replaced buffers to the file
  // worker, which frees them once nobody uses them; without a worker
  // (closing) frees them here.
  void ReleaseSpent();
  // [audio] Between two block routine calls: the load `job`, already run,
  // becomes the take (its points as the file gives them with `takePoints`).
  // True when it loaded.
  bool AdoptLoad(LoadJob& job, bool takePoints);
  // [audio] Between two block routine calls: the replaced sample buffers,
  // linked by nextRetired, for the host to free.
  SampleBuffers* DetachRetired();

  // [audio] "Save" turned On: hands the take to the file worker, or, while
  // a take or an overdub is being recorded, waits for it to end (SaveStep)
  // and saves it then. Copies, allocates, frees and starts nothing here.
  void StartSave();
  // [audio] First thing in every lead routine call: starts the saves that
  // waited for a take to end, and the file worker's step.
  void SaveStep();
  // [any] A save waits for the take in progress to end.
  bool HasDeferred() const;
  // [audio] The worker's number of the newest save queued.
  uint32_t SavesIssued() const;
  // [any] The worker's number of the newest save written and in place.
  uint32_t SavesLanded() const;
  // [audio] Around a lead's block routine call: the saves' step (SaveStep)
  // and a finished reload (TakeFinishedLoad) begin it; from then until
  // EndLeadBlock the caller is the only writer of the current buffers (the
  // worker starts a copy of the take only outside).
  void BeginLeadBlock();
  void EndLeadBlock();
  // [audio] The recorder is about to write frame `index` of the buffers
  // whose left channel is `left`. Inline, per recorded frame: the worker
  // hears only of the first write into each stretch of kWatchFrames frames
  // in a lead block, as a copy of the take preserves whole stretches
  // before their first write and no copy begins inside the call.
  void BeforeWrite(const float* left, int32_t index) {
    const uint32_t stretch = static_cast<uint32_t>(index) / kWatchFrames;
    if (left == watchedLeft && stretch == watchedStretch) return;
    watchedLeft = left;
    watchedStretch = stretch;
    NoteWrite(left, index);
  }

  // Not while a block routine runs: writes the take to `path` with the
  // points and loop type it would play with from its next gate (`inputs`:
  // null when the module has no inputs); false with no take or no file.
  bool WriteTake(const char* path, const PlayInputs* inputs);
  // [audio] Between two block routine calls: a copy of the take and its
  // points as they are now begins (see WriteTake); false while no copy can
  // begin (then nothing changed: try again at the next call).
  bool BeginTakeCopy(const PlayInputs* inputs);
  // [host] Once after each BeginTakeCopy that succeeded: completes that
  // copy, writes it to `path` (null: nowhere) and ends it; false with no
  // take or no file written.
  bool WriteTakeCopy(const char* path);

 private:
  void ApplyLoad(LoadJob& job, bool takePoints);
  void SaveTake(SaveJob& job);
  void SaveValues(SaveJob& job) const;
  void StateValues(SaveJob& job, const PlayInputs* inputs) const;
  void Held();
  // [audio] The rare parts of TakeFinishedLoad and SaveStep: a finished
  // load `job` taken from `shared`, and the saves that waited for a take.
  void TakeLoad(SampleStore& shared, LoadJob* job);
  bool RetireSpent(SampleStore* shared);
  void SaveDeferred();
  void NoteWrite(const float* left, int32_t index);

  loopcatch::Player& player;
  loopcatch::Recorder& recorder;
  std::atomic<SampleStore*>& store;
  std::unique_ptr<SaveWorker> saver;  // saves and reloads, started at open
  std::unique_ptr<SaveJob> takeCopy;  // BeginTakeCopy's values and snapshot
  // The last load or save's file ([owner]'s audio thread only).
  std::shared_ptr<FileReader> wavefile;
  char filePath[kPathSize] = {};
  int32_t sampleRateInt = 44100;  // Hz, of the saves
  uint32_t loadSerial = 0;        // number of the newest load or reallocation
  LoadJob* spentLoads = nullptr;  // taken jobs, freed at the next pin change
  // The worker's note of the lead block under way: a SaveWorker::Recording
  // built in this storage by BeginLeadBlock and ended by EndLeadBlock
  // (TakeFiles.cpp). In place rather than behind a pointer, as a lead block
  // of 16 frames feels every instruction around it.
  alignas(void*) std::byte writingScope[sizeof(void*)];
  // BeforeWrite's last stretch in the current lead block (none: null).
  const float* watchedLeft = nullptr;
  uint32_t watchedStretch = 0;
};
