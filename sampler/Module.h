// Loopcatch: a sampler-looper module.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "../se_sdk/SEModule_base.h"
#include "BufferUse.h"
#include "FileReader.h"
#include "LoopcatchPins.h"
#include "ReadPosition.h"
#include "SaveJob.h"
#include "SaveWorker.h"

class LoadJob;
class SampleBuffers;
class SampleStore;

class Module : public SEModule_base {
 public:
  explicit Module(HostCallback callback);
  ~Module() override;

  void Open() override;
  void OnPinChange(SEPin* pin) override;
  bool GetModuleInfo(ModuleInfo* info) override;
  bool GetPinInfo(int32_t index, PinInfo* info) override;

  // Engine entries of the pin-change handling (audio thread, between block
  // routine calls): buffers (owner allocates, follower shares), the AutoRec
  // delay, and the file work: a load at once, or a save or reload on the
  // owner's file worker.
  void AllocateBuffers();
  void ShareBuffers();
  void UpdateAutoRecDelay();
  void LoadFile();
  void StartSave();

  // For a host that does the file work off its audio thread (the LV2
  // plug-in). Between two block routine calls: the load `job`, already run,
  // becomes the recording as after a "File Name" change (`asFileName`: the
  // file's points, and "Save" writes to the host's file path from now on)
  // or a "Reload" (the file's points unless Edit is On). Frees nothing: the
  // replaced Wavefile leaves with the job, the replaced buffers with
  // DetachRetired.
  void AdoptLoad(LoadJob& job, bool asFileName);
  // Between two block routine calls: the replaced sample buffers, linked by
  // nextRetired, for the host to free once nobody uses them.
  SampleBuffers* DetachRetired();
  // Frames of the sample buffers, the capacity a load reads into.
  int32_t BufferFrames() const { return bufferSize; }
  // Frames of the take in memory (0 while the first take is recorded).
  // Between two block routine calls.
  int32_t TakeFrames() const { return sampleCount; }
  // The save worker's numbers of the newest "Save" queued (owner's audio
  // thread) and of the newest written and in place (any thread).
  uint32_t SavesIssued() const { return saver.Issued(); }
  uint32_t SavesLanded() const { return saver.Landed(); }
  // Not while a block routine runs: writes the take to `path` with the
  // points and loop type it would play with from its next gate (StateValues);
  // false with no take or no file written.
  bool WriteTake(const char* path);
  // For a host that saves its state beside the audio thread (the LV2
  // plug-in). Between two block routine calls: a copy of the take and the
  // points it would play with (StateValues) as they are now begins, copied on write as "Save" copies, but the
  // module holds no file afterwards (the points stay free); false while no
  // copy can begin (then nothing changed: try again at the next call).
  bool BeginTakeCopy();
  // Another thread, once after each BeginTakeCopy that succeeded: completes
  // that copy, writes it with its points to `path` (null: nowhere) and ends
  // it; false with no take or no file written.
  bool WriteTakeCopy(const char* path);

 private:
  enum PlayState : int32_t { kIdle = 0, kRecording = 1, kPlaying = 2 };
  // Playback needs more than this many frames in the buffer.
  static constexpr int32_t kPlayableFrames = 2000;
  static constexpr int32_t kPitchTableSize = 513;
  static constexpr int32_t kFilePathSize = 300;

  // Block routines (audio thread), one of which is the installed
  // ProcessFunction: owner, follower, asleep, and without usable pins.
  void ProcessMono(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessStereo(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessMonoFollower(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessStereoFollower(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessAsleep(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessSilence(int32_t bufferOffset, int32_t sampleFrames);
  // Per-frame loops the block routines choose among.
  void RunMono(int32_t bufferOffset, int32_t sampleFrames);
  void RunStereo(int32_t bufferOffset, int32_t sampleFrames);
  void RunMonoFollower(int32_t bufferOffset, int32_t sampleFrames);
  void RunStereoFollower(int32_t bufferOffset, int32_t sampleFrames);
  void RunMonoSteady(int32_t bufferOffset, int32_t sampleFrames);
  void RunStereoSteady(int32_t bufferOffset, int32_t sampleFrames);

  template <int kChannels, bool kOwner>
  void ProcessAwake(int32_t bufferOffset, int32_t sampleFrames);
  template <bool kOwner>
  bool ControlsChanged(int32_t bufferOffset, int32_t sampleFrames);
  template <int kChannels>
  void RunOwner(int32_t bufferOffset, int32_t sampleFrames);
  template <int kChannels>
  void RunFollower(int32_t bufferOffset, int32_t sampleFrames);
  template <int kChannels>
  void RunSteady(int32_t bufferOffset, int32_t sampleFrames);
  template <int kChannels, int kLoop>
  void RunSteadyLoop(int32_t bufferOffset, int32_t sampleFrames);
  template <int kChannels>
  void RecordFrame(int32_t n, int32_t k, float x, float quietLevel);
  template <int kChannels>
  void EndTake();
  template <int kChannels, bool kOwner>
  void PlayFrame(int32_t n, int32_t k, float gate);
  inline void ReleaseBookkeeping(float gate);
  void IdleCountdown(int32_t sampleFrames, int32_t channels, bool readPosShown);
  void SilentBlock(int32_t bufferOffset, int32_t sampleFrames);

  // Playback (audio thread).
  void SetSpeed(float value);
  void AdvanceReadPos();
  void SetPoints(float st, float en, float lp, float rp, float xf);
  void PointsFrom(float st, float en, float lp, bool snap, double& start, double& loop, double& end,
                  int32_t& loopAt, int32_t& endAt) const;
  void ReadMono();
  void ReadStereo();
  inline loopcatch::ReadView View() const;

  // Shared buffers and the owner's published state.
  SampleStore* SharedStore();
  void FollowBuffers();
  void KeepTake(SampleBuffers* buffers) const;
  void UseBuffers(SampleBuffers* buffers);
  void LimitToBuffer();
  void LimitPositions();
  int32_t OwnerFrames() const;
  void PublishTake();
  void TakeFinishedLoad();
  void ApplyLoad(LoadJob& job, bool takePoints);
  void ReleaseSpent();
  void ReadFilePath();
  void EndTakeAtClose();
  void SaveTake(SaveJob& job);
  void SaveValues(SaveJob& job) const;
  void StateValues(SaveJob& job) const;
  void SaveStep();
  void InstallRoutine();
  int32_t ReleaseFrames();
  inline int32_t SensitivityIndex() const;
  bool LoopIsOff() const { return loopMode != loopcatch::kLoopOn && loopMode != loopcatch::kLoopAlternating; }
  void Announce(int32_t pin, uint32_t time, int32_t status) { GetPin(pin)->TransmitStatus(time, status); }
  void AnnounceOutputs(uint32_t time, int32_t status, int32_t channels, bool withReadPos);
  inline void AnnounceSyncPulse(uint32_t time);

  // Pin variables. Audio pins: buffers of float samples (1.0 = 10 V), whose
  // addresses the host writes; text: the host's zero-terminated text.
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
  // The ten list values, declared together in pin order.
  int16_t loopMode = 1;
  int16_t findZeroX = 0;
  int16_t edit = 0;
  int16_t save = 0;
  int16_t reload = 0;
  int16_t recMode = 0;
  int16_t autoRec = 1;
  int16_t autoRecSensitivity = 4;
  int16_t autoRecBeats = 1;  // "AutoRec Delay (beats)", in quarter beats
  int16_t crossfadeMode = 0;

  // Sample memory. An owner's buffers are its store's current ones; a
  // follower's are the ones it holds a use of (heldBuffers).
  float* bufferL = nullptr;
  float* bufferR = nullptr;
  int32_t bufferSize = 0;   // frames in each buffer (16 zeroed spare frames follow)
  int32_t sampleCount = 0;  // valid frames: the last take or the last loaded file
  int32_t writeIndex = 0;   // frame the recorder writes next
  Module* owner = nullptr;  // the lead named at open; only read there
  int32_t isOwner = 0;
  int32_t isMono = 1;

  // Positions in frames, and playback.
  double startPos = 0.0;
  double loopPos = 0.2;
  double endPos = 0.0;
  int32_t loopIndex = 0;
  int32_t endIndex = 0;
  double readPos = 0.0;
  double lastReadPos = 0.0;  // -1.0 forces a read
  float speed = 1.0f;        // frames per output frame, negative backwards
  float playDirection = 1.0f;
  int32_t loopPhase = 0;  // 0 first pass, 1 looping, 2 finished
  double outL = 0.0;
  double outR = 0.0;
  float* pitchTable = nullptr;  // 513 speeds by pitch

  loopcatch::Crossfade xfade_;  // at the loop seam, set with the points

  // Recorder and player.
  int32_t playState = kIdle;
  int32_t prevPlayState = kIdle;
  int32_t recording = 0;
  int32_t replaceTake = 0;
  int32_t bufferFull = 0;
  int32_t quietRun = 0;          // frames
  int32_t autoRecDelay = 11025;  // quiet frames that end an automatic take
  int32_t trigger = 0;
  int32_t syncPending = 0;
  int32_t releaseSamples = 220500;  // frames
  int32_t releaseCounter = 0;
  float samplesLevel = 0.0f;  // "# Samples (1000s)": sampleCount x 0.0001
  int32_t idleCounting = 0;
  int32_t idleCountdown = 0;  // frames

  // Control inputs last seen (1.0 = 10 V); -1.0 in lastLoop or lastEnd
  // forces SetPoints on the next playing frame.
  float lastPitch = 0.5f;
  float lastGate = 0.0f;
  float lastStart = 0.0f;
  float lastLoop = 0.0f;
  float lastEnd = 1.0f;
  float lastReadPosIn = 0.5f;
  float lastCrossfade = 0.02f;

  // Host quantities at open.
  float sampleRate = 44100.0f;  // Hz
  int32_t sampleRateInt = 44100;
  int32_t blockSize = 1024;  // frames

  // The last load or save's file; while one is held and "Edit" is Off the
  // points stay as the file or the take set them. Owner's thread only.
  std::shared_ptr<FileReader> wavefile;
  char filePath[kFilePathSize] = {};

  // Sharing. `store` is set once at open (or by a follower joining this
  // instance before it opened) and holds one reference for this instance.
  std::atomic<SampleStore*> store{nullptr};
  BufferUse<SampleBuffers> heldBuffers;  // follower: the buffers it plays
  uint32_t sharedGeneration = 0;         // follower: store generation of heldBuffers
  bool pinsBound = false;                // every pin the engine touches exists
  uint32_t loadSerial = 0;               // owner: number of the newest load or reallocation
  LoadJob* spentLoads = nullptr;         // owner: taken jobs, freed at the next pin change
  SaveWorker saver;                      // owner: saves and reloads, started at open
  SaveJob takeCopy;                      // BeginTakeCopy's values and snapshot
};
