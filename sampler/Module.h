// Loopcatch: a sampler-looper module. The shell that binds the host's pins
// to the engine: the Player plays the take, the Recorder records it, and the
// lead's TakeFiles loads and saves it. The shell installs the block routine,
// runs the per-frame loops that combine recording and playing, announces
// the outputs (Sync, status) from what the player and the recorder report,
// and lets followers play the lead's buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "../se_sdk/SEModule_base.h"
#include "BufferUse.h"
#include "LoopcatchPins.h"
#include "Player.h"
#include "Recorder.h"

class LoadJob;
class SampleBuffers;
class SampleStore;
class TakeFiles;

class Module : public SEModule_base {
 public:
  explicit Module(HostCallback callback);
  ~Module() override;

  void Open() override;
  void OnPinChange(SEPin* pin) override;
  bool GetModuleInfo(ModuleInfo* info) override;
  bool GetPinInfo(int32_t index, PinInfo* info) override;

  // [audio] Engine entries of the pin-change handling, between block
  // routine calls: buffers (owner allocates, follower shares), the AutoRec
  // delay, and the file work: a load at once, or a save or reload on the
  // owner's file worker.
  void AllocateBuffers();
  void ShareBuffers();
  void UpdateAutoRecDelay();
  void LoadFile();
  void StartSave();

  // [audio] For a host that does the file work off its audio thread (the
  // LV2 plug-in), between two block routine calls: the load `job`, already
  // run, becomes the recording as after a "File Name" change (`asFileName`:
  // the file's points, and "Save" writes to the host's file path from now
  // on) or a "Reload" (the file's points unless Edit is On). Frees nothing:
  // the replaced FileReader leaves with the job, the replaced buffers with
  // DetachRetired.
  void AdoptLoad(LoadJob& job, bool asFileName);
  // [audio] Between two block routine calls: the replaced sample buffers,
  // linked by nextRetired, for the host to free once nobody uses them.
  SampleBuffers* DetachRetired();
  // [audio] Frames of the sample buffers, the capacity a load reads into.
  int32_t BufferFrames() const { return player.bufferSize; }
  // [audio] Frames of the take in memory (0 while the first take is
  // recorded), between two block routine calls.
  int32_t TakeFrames() const { return player.sampleCount; }
  // [audio] The save worker's number of the newest "Save" queued.
  uint32_t SavesIssued() const;
  // [any] The save worker's number of the newest save written and in place.
  uint32_t SavesLanded() const;
  // Not while a block routine runs: writes the take to `path` with the
  // points and loop type it would play with from its next gate; false with
  // no take or no file written.
  bool WriteTake(const char* path);
  // [audio] For a host that saves its state beside the audio thread (the
  // LV2 plug-in), between two block routine calls: a copy of the take and
  // the points it would play with as they are now begins, copied on write
  // as "Save" copies, but the module holds no file afterwards (the points
  // stay free); false while no copy can begin (then nothing changed: try
  // again at the next call).
  bool BeginTakeCopy();
  // [host] Once after each BeginTakeCopy that succeeded: completes that
  // copy, writes it with its points to `path` (null: nowhere) and ends it;
  // false with no take or no file written.
  bool WriteTakeCopy(const char* path);

 private:
  // [audio] Block routines, one of which is the installed ProcessFunction:
  // owner, follower, asleep, and without usable pins.
  void ProcessMono(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessStereo(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessMonoFollower(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessStereoFollower(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessAsleep(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessSilence(int32_t bufferOffset, int32_t sampleFrames);
  // [audio] Per-frame loops the block routines choose among.
  void RunMono(int32_t bufferOffset, int32_t sampleFrames);
  void RunStereo(int32_t bufferOffset, int32_t sampleFrames);
  void RunMonoFollower(int32_t bufferOffset, int32_t sampleFrames);
  void RunStereoFollower(int32_t bufferOffset, int32_t sampleFrames);

  template <int kChannels, bool kOwner>
  void ProcessAwake(int32_t bufferOffset, int32_t sampleFrames);
  template <int kChannels, bool kOwner>
  void RunAwake(int32_t bufferOffset, int32_t sampleFrames);
  template <bool kOwner>
  bool ControlsChanged(int32_t bufferOffset, int32_t sampleFrames);
  template <int kChannels>
  void RunOwner(int32_t bufferOffset, int32_t sampleFrames);
  template <int kChannels>
  void RunFollower(int32_t bufferOffset, int32_t sampleFrames);
  // [audio] Frame k's control inputs as the player reads them.
  loopcatch::PlayControls Controls(int32_t k) const {
    return loopcatch::PlayControls{startPointIn[k], endPointIn[k],  loopPointIn[k],
                                   readPosIn[k],    crossfadeIn[k], pitchIn[k]};
  }
  void IdleCountdown(int32_t sampleFrames, int32_t channels, bool readPosShown);
  void SilentBlock(int32_t bufferOffset, int32_t sampleFrames);
  void EndTakeAtClose();

  // Shared buffers and the owner's published state.
  SampleStore* SharedStore();
  void FollowBuffers();
  void KeepTake(SampleBuffers* buffers) const;
  int32_t OwnerFrames() const;
  void PublishTake();
  void ReadFilePath();
  void InstallRoutine();
  int32_t ReleaseFrames();
  void Announce(int32_t pin, uint32_t time, int32_t status) { GetPin(pin)->TransmitStatus(time, status); }
  void AnnounceOutputs(uint32_t time, int32_t status, int32_t channels, bool withReadPos);
  void AnnounceReport(int32_t report, uint32_t time, int32_t channels, bool lead);
  // A Sync pulse: Step at its frame and again at the frame after, when it ends.
  void AnnounceSyncPulse(uint32_t time) {
    Announce(loopcatch::kPinSync, time, kStep);
    Announce(loopcatch::kPinSync, time + 1, kStep);
  }

  // Pin variables. Audio pins: buffers of float samples (1.0 = 10 V), whose
  // addresses the host writes; text: the host's zero-terminated text. The
  // list values the engine reads live in player and recorder.
  float* inputL = nullptr;
  float* inputR = nullptr;
  float* pitchIn = nullptr;
  float* gateIn = nullptr;
  float* recordIn = nullptr;
  float* startPointIn = nullptr;
  float* loopPointIn = nullptr;
  float* endPointIn = nullptr;
  float* readPosIn = nullptr;
  float* crossfadeIn = nullptr;
  char* fileName = nullptr;
  float* outputL = nullptr;
  float* outputR = nullptr;
  float* syncOut = nullptr;
  float* readPosOut = nullptr;
  float* samplesOut = nullptr;
  float maxSampleMs = 15000.0f;  // ms
  float releaseMs = 5000.0f;     // ms
  int16_t save = 0;
  int16_t reload = 0;

  loopcatch::Player player;
  loopcatch::Recorder recorder;

  Module* owner = nullptr;  // the lead named at open; only read there
  int32_t isOwner = 0;
  int32_t isMono = 1;
  int32_t prevPlayState = loopcatch::kIdle;
  int32_t idleCounting = 0;
  int32_t idleCountdown = 0;  // frames

  // Host quantities at open.
  float sampleRate = 44100.0f;  // Hz
  int32_t sampleRateInt = 44100;
  int32_t blockSize = 1024;  // frames

  // Sharing. `store` is set once at open (or by a follower joining this
  // instance before it opened) and holds one reference for this instance.
  std::atomic<SampleStore*> store{nullptr};
  BufferUse<SampleBuffers> heldBuffers;  // follower: the buffers it plays
  uint32_t sharedGeneration = 0;         // follower: store generation of heldBuffers
  bool pinsBound = false;                // every pin the engine touches exists
  std::unique_ptr<TakeFiles> files;      // owner: loads, saves, the file path
};
