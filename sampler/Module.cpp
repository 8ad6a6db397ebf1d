#include "Module.h"

#include <cmath>
#include <cstring>
#include <new>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "../dsp/FloatMode.h"
#include "../se_sdk/PinRow.h"
#include "LoadJob.h"
#include "SampleBuffers.h"
#include "SampleStore.h"
#include "SaveJob.h"

namespace {

const char kAbout[] =
    "Loopcatch II v0.5.1 beta\n"
    "A sampler-looper: records, overdubs and loops its input under gate control.\n"
    "Written by the Kestrow team.\n";

constexpr PinRow kPinTable[Module::kPinCount] = {
    {"L Input (mono)", kDirIn, kDtAudio, "0", nullptr, kFlagAudioInput},
    {"R Input", kDirIn, kDtAudio, "0", nullptr, kFlagAudioInput},
    {"Pitch/Speed", kDirIn, kDtAudio, "5", "10,-10,10,-10", 0},
    {"Gate", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Record", kDirIn, kDtAudio, "0", nullptr, kFlagAudioInput},
    {"Loop", kDirIn, kDtEnum, "1", "Off,On,Alternating", 0},
    {"Start Point", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Loop Point", kDirIn, kDtAudio, "2", nullptr, 0},
    {"End Point", kDirIn, kDtAudio, "10", nullptr, 0},
    {"Read Pos", kDirIn, kDtAudio, "5", nullptr, 0},
    {"Crossfade", kDirIn, kDtAudio, "2", nullptr, 0},
    {"Find Zero X", kDirIn, kDtEnum, "0", "Off, On", 0},
    {"File Name", kDirIn, kDtText, "Sample.wav", "wav", kFlagFileName},
    {"Edit", kDirIn, kDtEnum, "0", "Off,On", 0},
    {"Save", kDirIn, kDtEnum, "0", "Off,On", 0},
    {"Reload", kDirIn, kDtEnum, "0", "Off,On", 0},
    {"Rec Mode", kDirIn, kDtEnum, "0", "Replace,Overdub", 0},
    {"AutoRec", kDirIn, kDtEnum, "1", "Off,On", 0},
    {"AutoRec Sensitivity", kDirIn, kDtEnum, "4", "range:0,7", 0},
    {"AutoRec Delay (beats)", kDirIn, kDtEnum, "1", "0,1/4=1,1/2=2,1=4,2=8,3=12,4=16", 0},
    {"L Output (mono)", kDirOut, kDtAudio, nullptr, nullptr, 0},
    {"R Output", kDirOut, kDtAudio, nullptr, nullptr, 0},
    {"Sync", kDirOut, kDtAudio, nullptr, nullptr, 0},
    {"Read Pos (1000s)", kDirOut, kDtAudio, nullptr, nullptr, 0},
    {"# Samples (1000s)", kDirOut, kDtAudio, nullptr, nullptr, 0},
    {"Max Sample ms", kDirParameter, kDtFloat, "15000", nullptr, 0},
    {"Release ms", kDirParameter, kDtFloat, "5000", nullptr, 0},
    {"Crossfade Mode", kDirParameter, kDtEnum, "0", "Relative,Absolute", 0},
};

// AutoRec thresholds by "AutoRec Sensitivity" (host scale, 1.0 = 10 V): a
// take starts on a sample beyond the start level and counts the frames
// within the quiet level.
constexpr int32_t kSensitivities = 8;
constexpr float kAutoRecStart[kSensitivities] = {2e-8f, 2e-6f, 2e-5f, 2e-4f,
                                                 0.002f, 0.008f, 0.02f, 0.08f};
constexpr float kAutoRecQuiet[kSensitivities] = {1e-8f, 1e-6f, 1e-5f, 1e-4f,
                                                 0.001f, 0.004f, 0.01f, 0.04f};
constexpr int32_t kAutoRecDelayWithoutBeats = 400;  // frames
constexpr double kDefaultTempo = 120.0;             // beats per minute
constexpr int32_t kTimeInfoRequest = 0x600;
constexpr int32_t kTempoOffset = 32;  // bytes into the host's time record
constexpr float kLevelPerFrame = 0.0001f;  // "# Samples (1000s)" per frame
constexpr double kReadPosPerFrame = 0.0001;  // "Read Pos (1000s)" per frame
constexpr int32_t kStatusInputs = 20;  // pins 0 to 19 decide the outputs' status

// Interpolated sample at position p (frames); positions whose pair of frames
// is not inside the allocation (NaN, beyond the spare frames) read as 0.
// `limit` is the capacity plus 15, or 0 without a buffer.
inline double Sample(const float* buffer, uint32_t limit, double p) {
  const int32_t i = FloatMode::Truncate(p);
  if (static_cast<uint32_t>(i) >= limit) return 0.0;
  const double f = p - i;
  return buffer[i] + f * (buffer[i + 1] - buffer[i]);
}

inline uint32_t ReadLimit(const float* buffer, int32_t frames) {
  return buffer != nullptr ? static_cast<uint32_t>(frames) + SampleBuffers::kSpareFrames - 1 : 0;
}

// An input sample as the take keeps it: NaN and infinities as 0.
inline float Finite(float x) { return std::isfinite(x) ? x : 0.0f; }

// A take sample with input added; a sum past the largest float leaves the
// sample as it was.
inline float Mixed(float sample, float x) {
  const float sum = sample + x;
  return std::isfinite(sum) ? sum : sample;
}

// The recorder's write of a take sample: a save worker may be copying the
// frame at the same moment (a plain store on x86).
inline void StoreSample(float& sample, float x) { std::atomic_ref<float>(sample).store(x, std::memory_order_relaxed); }

// A position limited to 0 .. top; NaN gives 0.
inline double Limit(double pos, double top) {
  if (!(pos >= 0.0)) return 0.0;
  return pos > top ? top : pos;
}

}  // namespace

Module::Module(HostCallback callback) : SEModule_base(callback) {}

Module::~Module() {
  saver.Stop(store.load());
  workers.JoinAll();
  ReleaseSpent();
  SampleStore* shared = store.load();
  if (shared != nullptr) {
    SampleStore::Unuse(heldBuffers);
    if (isOwner == 1) shared->FreeRetired();
    shared->Release();
  }
  delete[] pitchTable;
}

bool Module::GetModuleInfo(ModuleInfo* info) {
  info->name = "Loopcatch II";
  info->uniqueId = "kestrow Loopcatch II module!";
  info->about = kAbout;
  info->flags = 512;
  return true;
}

bool Module::GetPinInfo(int32_t index, PinInfo* info) {
  if (static_cast<uint32_t>(index) >= kPinCount) return false;
  void* const variables[kPinCount] = {
      &inputL,      &inputR,         &pitchIn,     &gateIn,    &recordIn,
      &loopMode,    &startPointIn,   &loopPointIn, &endPointIn, &readPosIn,
      &crossfadeIn, &findZeroX,      &fileName,    &edit,      &save,
      &reload,      &recMode,        &autoRec,     &autoRecSensitivity,
      &autoRecBeats, &outputL,       &outputR,     &syncOut,   &readPosOut,
      &samplesOut,  &maxSampleMs,    &releaseMs,   &crossfadeMode,
  };
  WritePinRow(kPinTable[index], variables[index], info);
  return true;
}

// ---------------------------------------------------------------------------
// Open and the shared buffers (host's thread, outside the block routines)

void Module::Open() {
  SEModule_base::Open();
  FloatMode::MaskExceptions();
  const float* const audio[] = {inputL,     inputR,      pitchIn,    gateIn,     recordIn,
                                startPointIn, loopPointIn, endPointIn, readPosIn, crossfadeIn,
                                outputL,    outputR,     syncOut,    readPosOut, samplesOut};
  pinsBound = PinCount() >= kPinCount;
  for (const float* buffer : audio) pinsBound = pinsBound && buffer != nullptr;
  isMono = pinsBound && GetPin(kPinInputR)->IsConnected() ? 0 : 1;

  // The host names the lead among all copies; a copy without an answer leads.
  HostRecord* lead = nullptr;
  CallHost(kHostGetLeadInstance, 0, 0, &lead);
  owner = lead != nullptr && lead->object != nullptr
              ? static_cast<Module*>(static_cast<SEModule_base*>(lead->object))
              : this;
  isOwner = owner == this ? 1 : 0;

  blockSize = BlockSize();
  sampleRate = SampleRate();
  sampleRateInt = FloatMode::Truncate(sampleRate);
  releaseSamples = ReleaseFrames();

  if (isOwner == 1) {
    SharedStore();
    AllocateBuffers();
    saver.Start(bufferSize);
  } else {
    if (store.load() == nullptr) {
      SampleStore* shared = owner->SharedStore();
      if (shared != nullptr) shared->Retain();
      store.store(shared);
    }
    ShareBuffers();
  }
  InstallRoutine();
  UpdateAutoRecDelay();

  if (pitchTable == nullptr) pitchTable = new (std::nothrow) float[kPitchTableSize];
  if (pitchTable != nullptr) {
    for (int32_t i = 0; i < kPitchTableSize; ++i) {
      const float x = static_cast<float>(i * 0.00390625 - 1.0);
      pitchTable[i] = static_cast<float>(std::pow(2.0, 10.0 * static_cast<double>(x) - 5.0));
    }
  }
}

SampleStore* Module::SharedStore() {
  SampleStore* shared = store.load();
  if (shared != nullptr) return shared;
  auto* created = new (std::nothrow) SampleStore;
  if (created == nullptr) return nullptr;
  // A follower opening before its lead creates the lead's store; both may try.
  if (store.compare_exchange_strong(shared, created)) return created;
  created->Release();
  return shared;
}

void Module::AllocateBuffers() {
  SampleStore* shared = store.load();
  if (shared == nullptr) return;
  ++loadSerial;  // a load still running was sized for the old buffers
  const int64_t rate = sampleRateInt > 0 ? sampleRateInt : 0;
  int64_t ceiling = 60 * rate;  // one minute
  if (ceiling > SampleBuffers::kMaxFrames) ceiling = SampleBuffers::kMaxFrames;
  // Negative, NaN and huge values wrap to a large unsigned count: the ceiling.
  int64_t frames = static_cast<uint32_t>(
      FloatMode::Truncate(static_cast<double>(sampleRate) * maxSampleMs * 0.001));
  if (frames == 0) frames = rate;
  if (frames > ceiling) frames = ceiling;
  SampleBuffers* buffers = SampleBuffers::Create(static_cast<int32_t>(frames));
  KeepTake(buffers);
  shared->Install(buffers);
  UseBuffers(buffers);
  saver.Prepare(bufferSize);
  shared->FreeRetired();
  PublishTake();
}

// The take (or the frames written so far of one in progress) moves into
// fresh buffers as far as it fits; UseBuffers then cuts what did not.
void Module::KeepTake(SampleBuffers* buffers) const {
  if (buffers == nullptr || bufferL == nullptr) return;
  int32_t frames = sampleCount > writeIndex ? sampleCount : writeIndex;
  if (frames > bufferSize) frames = bufferSize;
  if (frames > buffers->Frames()) frames = buffers->Frames();
  if (frames <= 0) return;
  std::memcpy(buffers->Left(), bufferL, static_cast<size_t>(frames) * sizeof(float));
  std::memcpy(buffers->Right(), bufferR, static_cast<size_t>(frames) * sizeof(float));
}

void Module::ShareBuffers() {
  SampleStore* shared = store.load();
  if (shared == nullptr) return;
  sharedGeneration = shared->Generation();
  SampleBuffers* buffers = shared->Acquire();
  SampleStore::Unuse(heldBuffers);
  heldBuffers = buffers;
  UseBuffers(buffers);
}

// Audio thread, follower: takes the owner's current buffers when they changed.
void Module::FollowBuffers() {
  if (store.load(std::memory_order_relaxed)->Generation() != sharedGeneration) ShareBuffers();
}

void Module::UseBuffers(SampleBuffers* buffers) {
  bufferL = buffers != nullptr ? buffers->Left() : nullptr;
  bufferR = buffers != nullptr ? buffers->Right() : nullptr;
  bufferSize = buffers != nullptr ? buffers->Frames() : 0;
  LimitToBuffer();
}

// Keeps the take and every position inside a buffer that may have shrunk.
void Module::LimitToBuffer() {
  if (writeIndex > bufferSize) writeIndex = bufferSize;
  if (sampleCount > bufferSize) {
    sampleCount = bufferSize;
    samplesLevel = static_cast<float>(sampleCount) * kLevelPerFrame;
    lastEnd = -1.0f;
    LimitPositions();
  }
}

void Module::LimitPositions() {
  const double top = sampleCount;
  startPos = Limit(startPos, top);
  loopPos = Limit(loopPos, top);
  endPos = Limit(endPos, top);
  loopIndex = FloatMode::Truncate(loopPos);
  endIndex = FloatMode::Truncate(endPos);
}

// The owner's frame count as this instance may use it with its buffers.
int32_t Module::OwnerFrames() const {
  const int32_t count = store.load(std::memory_order_relaxed)->SampleCount();
  return count < bufferSize ? count : bufferSize;
}

void Module::PublishTake() {
  SampleStore* shared = store.load(std::memory_order_relaxed);
  if (isOwner == 1 && shared != nullptr) shared->Publish(sampleCount, recording);
}

void Module::InstallRoutine() {
  ProcessFunction routine = static_cast<ProcessFunction>(&Module::ProcessSilence);
  if (pinsBound && store.load() != nullptr) {
    if (isOwner == 1) {
      routine = isMono == 1 ? static_cast<ProcessFunction>(&Module::ProcessMono)
                            : static_cast<ProcessFunction>(&Module::ProcessStereo);
    } else {
      routine = isMono == 1 ? static_cast<ProcessFunction>(&Module::ProcessMonoFollower)
                            : static_cast<ProcessFunction>(&Module::ProcessStereoFollower);
    }
  }
  SetProcessFunction(routine);
}

int32_t Module::ReleaseFrames() {
  return FloatMode::Truncate(0.001 * releaseMs * SampleRate());  // the rate now, not at open
}

int32_t Module::SensitivityIndex() const {
  if (autoRecSensitivity < 0) return 0;
  return autoRecSensitivity < kSensitivities ? autoRecSensitivity : kSensitivities - 1;
}

void Module::UpdateAutoRecDelay() {
  double tempo = kDefaultTempo;
  const auto* info = reinterpret_cast<const unsigned char*>(CallHost(kHostGetTimeInfo, 0, kTimeInfoRequest));
  if (info != nullptr) std::memcpy(&tempo, info + kTempoOffset, sizeof(tempo));
  // A tempo that is not a positive number would give no sensible delay.
  if (!(tempo > 0.0) || !std::isfinite(tempo)) tempo = kDefaultTempo;
  if (autoRecBeats > 0) {
    const float beat = 60.0f / static_cast<float>(tempo);  // seconds
    const float frames = std::nearbyint(beat * sampleRate * static_cast<float>(autoRecBeats) * 0.25f);
    autoRecDelay = frames >= 2147483520.0f ? INT32_MAX
                   : frames > 0.0f         ? FloatMode::Truncate(frames)
                                           : 0;
  } else {
    autoRecDelay = kAutoRecDelayWithoutBeats;
  }
}

// ---------------------------------------------------------------------------
// Playback, points and reading (audio thread)

// "Pitch/Speed" (1.0 = 10 V) to a signed speed: 1 V per octave, 5 V the
// recorded speed, negative values backwards, beyond 10 V or NaN the 5 V speed.
void Module::SetSpeed(float value) {
  speed = 1.0f;
  float x = value;
  if (x != x) {
    x = 0.5f;
  } else {
    if (x < 0.0f) {
      speed = -1.0f;
      x = -x;
    }
    if (x > 1.0f) x = 0.5f;
  }
  if (pitchTable == nullptr) return;  // no table memory: the recorded speed
  const double p = (x + 1.0) * 256.0;
  const int32_t i = FloatMode::Truncate(p);
  if (i >= kPitchTableSize - 1) {
    speed = speed * pitchTable[kPitchTableSize - 1];
    return;
  }
  const double f = p - i;
  speed = static_cast<float>(speed * (pitchTable[i] + f * (pitchTable[i + 1] - pitchTable[i])));
}

void Module::AdvanceReadPos() {
  switch (loopMode) {
    case kLoopOn:
      StepPosition<kLoopOn>(readPos, speed, playDirection, loopPhase, syncPending, startPos,
                            loopPos, endPos);
      break;
    case kLoopAlternating:
      StepPosition<kLoopAlternating>(readPos, speed, playDirection, loopPhase, syncPending,
                                     startPos, loopPos, endPos);
      break;
    default:
      StepPosition<kLoopOff>(readPos, speed, playDirection, loopPhase, syncPending, startPos,
                             loopPos, endPos);
      break;
  }
}

// One output frame's step of the position in the given loop mode; sets
// `pending` at a wrap, a turn or the stop.
template <int kLoop>
inline void Module::StepPosition(double& pos, float step, float& direction, int32_t& phase,
                                 int32_t& pending, double start, double loop, double end) {
  if constexpr (kLoop == kLoopOn) {
    if (loop < pos && pos < end) {
      pos += step;
    } else if (step >= 0.0f && pos >= end) {
      pos = pos - end + loop;
      phase = 1;
      pending = 1;
    } else if (step < 0.0f && pos <= loop) {
      if (phase == 1) {
        pos = end - (loop - pos);
        pending = 1;
      } else {
        // First pass backwards: the part before the loop point plays forwards.
        pos = pos - step;
        if (pos >= loop) {
          pos = end;
          phase = 1;
        }
      }
    } else {
      pos += step;
    }
  } else if constexpr (kLoop == kLoopAlternating) {
    const float s = step * direction;
    if (loop < pos && pos < end) {
      pos += s;
    } else if ((s >= 0.0f && pos >= end) || (s < 0.0f && pos <= loop)) {
      direction = -direction;
      pos = pos - s;
      pending = 1;
    } else {
      pos += s;
    }
  } else {
    if (phase != 0) return;  // finished: the position stays, the output is silent
    if ((step > 0.0f && pos >= end) || (step < 0.0f && pos <= start)) {
      phase = 2;
      pending = 1;
    } else {
      pos += step;
    }
  }
}

// Point inputs (1.0 = 10 V = the end of the recording) to positions, the
// zero-crossing snap, the "Read Pos" jump or the ordinary step, and the
// crossfade. The positions stay within 0 .. sampleCount.
void Module::SetPoints(float st, float en, float lp, float rp, float xf) {
  const double frames = sampleCount + 1.0;
  if (edit == 1 || wavefile == nullptr) {
    const bool pointsMoved = lp != lastLoop || en != lastEnd;
    endPos = en * frames - 1.0;
    startPos = st * frames;
    loopPos = lp * frames;
    if (!(startPos >= 0.0)) startPos = 0.0;
    if (!(endPos >= 0.0)) endPos = 0.0;
    if (endPos > sampleCount) endPos = sampleCount;
    if (startPos > endPos) startPos = endPos;
    if (!(loopPos >= startPos)) {
      loopPos = startPos;
    } else if (loopPos > endPos) {
      loopPos = endPos;
    }
    lastLoop = lp;
    lastEnd = en;
    loopIndex = FloatMode::Truncate(loopPos);
    endIndex = FloatMode::Truncate(endPos);
    if ((trigger == 1 || (findZeroX == 1 && pointsMoved)) && bufferL != nullptr) {
      // Both land on a rising crossing; neither leaves the allocation.
      const int32_t last = bufferSize + SampleBuffers::kSpareFrames - 1;
      const float* b = bufferL;
      while (loopIndex < last && b[loopIndex] > 0.0f) ++loopIndex;
      while (loopIndex < last && b[loopIndex] < 0.0f) ++loopIndex;
      loopPos = loopIndex;
      while (endIndex > 0 && b[endIndex] < 0.0f) --endIndex;
      while (endIndex > 0 && b[endIndex] > 0.0f) --endIndex;
      endPos = endIndex;
    }
  }
  if (trigger == 0) {
    if (rp == lastReadPosIn) {
      AdvanceReadPos();
    } else {
      lastReadPosIn = rp;
      // Lands inside the recording, as the points do; NaN lands on frame 0.
      readPos = Limit((endPos - startPos) * rp, sampleCount);
    }
  }
  xfadeOn = 1;
  if (xf == 0.0f) {
    xfadeOn = 0;
    xfadeLength = 0.0;
    xfadeStep = 1.0;
    xfadeOutStart = endPos;
    xfadeInEnd = loopPos;
  } else if (crossfadeMode != 1) {
    // Relative: a fraction of the stretch from the start to the loop point.
    xfadeLength = (loopPos - startPos + 1.0) * xf;
    xfadeStep = 1.0 / xfadeLength;
    xfadeOutStart = endPos - xfadeLength;
    xfadeInEnd = loopPos + xfadeLength;
  } else {
    // Absolute: frames, capped at the recording's length.
    xfadeLength = sampleCount > xf ? static_cast<double>(xf) : static_cast<double>(sampleCount);
    xfadeStep = 1.0 / xfadeLength;
    xfadeOutStart = endPos - xfadeLength;
    if (xfadeOutStart < 0.0) xfadeOutStart = 0.0;
    xfadeInEnd = loopPos + xfadeLength;
    if (xfadeInEnd > sampleCount) xfadeInEnd = sampleCount;
  }
}

Module::ReadView Module::View() const {
  return ReadView{bufferL,
                  bufferR,
                  ReadLimit(bufferL, bufferSize),
                  loopMode == kLoopOn && findZeroX != 1 && xfadeOn == 1,
                  loopPos,
                  endPos,
                  xfadeOutStart,
                  xfadeInEnd,
                  xfadeStep,
                  xfadeLength};
}

void Module::ReadMono() { ReadAt<1>(View(), readPos, speed, loopPhase, outL, outR); }

void Module::ReadStereo() { ReadAt<2>(View(), readPos, speed, loopPhase, outL, outR); }

// The output at position `pos`: linear interpolation and, in Loop On without
// zero-crossing snap, the crossfade with the audio across the loop seam.
template <int kChannels>
inline void Module::ReadAt(const ReadView& view, double pos, float step, int32_t phase,
                           double& left, double& right) {
  const double p = pos < 0.0 ? 0.0 : pos;
  double l = Sample(view.left, view.limit, p);
  double r = 0.0;
  if constexpr (kChannels == 2) r = Sample(view.right, view.limit, p);
  if (view.fade) {
    double g = 0.0;
    double q = 0.0;
    bool fade = false;
    if (step > 0.0f && pos > view.xfadeOutStart) {
      g = (pos - view.xfadeOutStart) * view.xfadeStep;
      q = pos - view.xfadeOutStart + view.loopPos - view.xfadeLength;
      if (q < 0.0) q = 0.0;
      fade = true;
    } else if (step < 0.0f && phase == 1 && view.loopPos <= pos && pos < view.xfadeInEnd) {
      g = (view.xfadeInEnd - pos) * view.xfadeStep;
      q = view.endPos - (pos - view.loopPos);
      fade = true;
    }
    if (fade) {
      // A fade shorter than a step would push g past 1 (or, negative, below
      // 0); a gain that is not a number fades nothing.
      g = g > 0.0 ? (g < 1.0 ? g : 1.0) : 0.0;
      l = l + g * (Sample(view.left, view.limit, q) - l);
      if constexpr (kChannels == 2) r = r + g * (Sample(view.right, view.limit, q) - r);
    }
  }
  left = l;
  if constexpr (kChannels == 2) right = r;
}

// ---------------------------------------------------------------------------
// Block routines (audio thread)

void Module::ProcessMono(int32_t bufferOffset, int32_t sampleFrames) {
  ProcessAwake<1, true>(bufferOffset, sampleFrames);
}
void Module::ProcessStereo(int32_t bufferOffset, int32_t sampleFrames) {
  ProcessAwake<2, true>(bufferOffset, sampleFrames);
}
void Module::ProcessMonoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  ProcessAwake<1, false>(bufferOffset, sampleFrames);
}
void Module::ProcessStereoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  ProcessAwake<2, false>(bufferOffset, sampleFrames);
}
void Module::RunMono(int32_t bufferOffset, int32_t sampleFrames) {
  RunOwner<1>(bufferOffset, sampleFrames);
}
void Module::RunStereo(int32_t bufferOffset, int32_t sampleFrames) {
  RunOwner<2>(bufferOffset, sampleFrames);
}
void Module::RunMonoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  RunFollower<1>(bufferOffset, sampleFrames);
}
void Module::RunStereoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  RunFollower<2>(bufferOffset, sampleFrames);
}
void Module::RunMonoSteady(int32_t bufferOffset, int32_t sampleFrames) {
  RunSteady<1>(bufferOffset, sampleFrames);
}
void Module::RunStereoSteady(int32_t bufferOffset, int32_t sampleFrames) {
  RunSteady<2>(bufferOffset, sampleFrames);
}

// Chooses the work for this stretch: the full loop when anything may change,
// the steady loop while only the gate and the position move, or silence.
template <int kChannels, bool kOwner>
void Module::ProcessAwake(int32_t bufferOffset, int32_t sampleFrames) {
  bool full;
  if constexpr (kOwner) {
    SaveStep();
    TakeFinishedLoad();
    full = gateIn[bufferOffset] > 0.0f && lastGate == 0.0f;
    full = full || prevPlayState == kRecording;
  } else {
    FollowBuffers();
    full = OwnerFrames() != sampleCount;
    full = full || (gateIn[bufferOffset] > 0.0f && lastGate == 0.0f);
  }
  full = full || ControlsChanged<kOwner>(bufferOffset, sampleFrames);
  if (full) {
    if constexpr (kOwner && kChannels == 1) RunMono(bufferOffset, sampleFrames);
    if constexpr (kOwner && kChannels == 2) RunStereo(bufferOffset, sampleFrames);
    if constexpr (!kOwner && kChannels == 1) RunMonoFollower(bufferOffset, sampleFrames);
    if constexpr (!kOwner && kChannels == 2) RunStereoFollower(bufferOffset, sampleFrames);
    return;
  }
  if (loopPos >= endPos) {
    SilentBlock(bufferOffset, sampleFrames);
    return;
  }
  if constexpr (kChannels == 1) RunMonoSteady(bufferOffset, sampleFrames);
  if constexpr (kChannels == 2) RunStereoSteady(bufferOffset, sampleFrames);
}

// Looks for a frame whose controls differ from the values last used; the
// owner also looks for a frame that would record, and writes the sample
// count level.
template <bool kOwner>
bool Module::ControlsChanged(int32_t bufferOffset, int32_t sampleFrames) {
  const float* pitch = pitchIn + bufferOffset;
  const float* st = startPointIn + bufferOffset;
  const float* lp = loopPointIn + bufferOffset;
  const float* en = endPointIn + bufferOffset;
  const float* rp = readPosIn + bufferOffset;
  const float* xf = crossfadeIn + bufferOffset;
  const float* rec = recordIn + bufferOffset;
  const float* x = inputL + bufferOffset;
  float* level = samplesOut + bufferOffset;
  const float startLevel = kAutoRecStart[SensitivityIndex()];
  const bool autoRecOn = autoRec == 1;
  const float levelNow = samplesLevel;
  // Locals: the level stores could otherwise alias the float members.
  const float pitch0 = lastPitch;
  const float start0 = lastStart;
  const float loop0 = lastLoop;
  const float end0 = lastEnd;
  const float readPos0 = lastReadPosIn;
  const float crossfade0 = lastCrossfade;
  // Four frames at a time without branches (unordered compares count a NaN
  // as a change, as the scalar != does). A frame that differs anywhere makes
  // the full loop run, which rewrites every output, so the levels written
  // here for the other frames do not matter.
  const __m128 zero = _mm_setzero_ps();
  const __m128 pitchV = _mm_set1_ps(pitch0);
  const __m128 startV = _mm_set1_ps(start0);
  const __m128 loopV = _mm_set1_ps(loop0);
  const __m128 endV = _mm_set1_ps(end0);
  const __m128 readPosV = _mm_set1_ps(readPos0);
  const __m128 crossfadeV = _mm_set1_ps(crossfade0);
  const __m128 upper = _mm_set1_ps(startLevel);
  const __m128 lower = _mm_set1_ps(-startLevel);
  const __m128 levelV = _mm_set1_ps(levelNow);
  const __m128 autoRecV = autoRecOn ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
  __m128 any = zero;
  int32_t j = 0;
  for (; j + 4 <= sampleFrames; j += 4) {
    any = _mm_or_ps(any, _mm_cmpneq_ps(_mm_loadu_ps(pitch + j), pitchV));
    any = _mm_or_ps(any, _mm_cmpneq_ps(_mm_loadu_ps(st + j), startV));
    any = _mm_or_ps(any, _mm_cmpneq_ps(_mm_loadu_ps(lp + j), loopV));
    any = _mm_or_ps(any, _mm_cmpneq_ps(_mm_loadu_ps(en + j), endV));
    any = _mm_or_ps(any, _mm_cmpneq_ps(_mm_loadu_ps(rp + j), readPosV));
    any = _mm_or_ps(any, _mm_cmpneq_ps(_mm_loadu_ps(xf + j), crossfadeV));
    if constexpr (kOwner) {
      const __m128 in = _mm_loadu_ps(x + j);
      const __m128 loud = _mm_or_ps(_mm_cmplt_ps(in, lower), _mm_cmpgt_ps(in, upper));
      // Records unless AutoRec is On and the input is quiet.
      const __m128 armedOnly = _mm_andnot_ps(loud, autoRecV);
      any = _mm_or_ps(any, _mm_andnot_ps(armedOnly, _mm_cmpneq_ps(_mm_loadu_ps(rec + j), zero)));
      _mm_storeu_ps(level + j, levelV);
    }
  }
  bool changed = _mm_movemask_ps(any) != 0;
  for (; j < sampleFrames; ++j) {
    changed |= (pitch[j] != pitch0) | (st[j] != start0) | (lp[j] != loop0) | (en[j] != end0) |
               (rp[j] != readPos0) | (xf[j] != crossfade0);
    if constexpr (kOwner) {
      const bool loud = (x[j] < -startLevel) | (x[j] > startLevel);
      changed |= (rec[j] != 0.0f) & !(autoRecOn & !loud);
      level[j] = levelNow;
    }
  }
  return changed;
}

// Nothing can play (the loop point is not before the end): silent outputs.
void Module::SilentBlock(int32_t bufferOffset, int32_t sampleFrames) {
  const float position = static_cast<float>(readPos * kReadPosPerFrame);
  for (int32_t n = bufferOffset; n < bufferOffset + sampleFrames; ++n) {
    outputL[n] = 0.0f;
    if (isMono == 0) outputR[n] = 0.0f;
    syncOut[n] = 0.0f;
    readPosOut[n] = position;
  }
}

void Module::ProcessAsleep(int32_t bufferOffset, int32_t sampleFrames) {
  SaveStep();
  TakeFinishedLoad();
  const float startLevel = kAutoRecStart[SensitivityIndex()];
  bool wake = false;
  for (int32_t j = bufferOffset + sampleFrames - 1; j >= bufferOffset; --j) {
    const float gate = gateIn[j];
    const float x = inputL[j];
    const bool loud = x < -startLevel || x > startLevel;
    if ((gate > 0.0f && lastGate == 0.0f && sampleCount > kPlayableFrames) ||
        (recordIn[j] > 0.0f && (loud || autoRec == 0))) {
      wake = true;
      break;
    }
    lastGate = gate;
  }
  if (!wake) return;
  lastGate = 0.0f;
  InstallRoutine();
  if (isMono == 1) {
    ProcessMono(bufferOffset, sampleFrames);
  } else {
    ProcessStereo(bufferOffset, sampleFrames);
  }
  AnnounceOutputs(SampleClock(), kStreaming, isMono == 1 ? 1 : 2, true);
}

void Module::ProcessSilence(int32_t bufferOffset, int32_t sampleFrames) {
  SaveStep();
  float* const outputs[] = {outputL, outputR, syncOut, readPosOut, samplesOut};
  for (float* out : outputs) {
    if (out == nullptr) continue;
    for (int32_t i = 0; i < sampleFrames; ++i) out[bufferOffset + i] = 0.0f;
  }
}

// After the last frame of a full or steady loop: an instance idle for the
// first call plus one block size, with no event queued, goes to sleep.
void Module::IdleCountdown(int32_t sampleFrames, int32_t channels, bool readPosShown) {
  if (playState != kIdle) {
    idleCounting = 0;
    return;
  }
  releaseCounter = 0;
  if (idleCounting == 1) {
    idleCountdown -= sampleFrames;
  } else {
    idleCounting = 1;
    idleCountdown = blockSize;
  }
  if (idleCountdown > 0 || EventPending()) return;
  idleCounting = 0;
  AnnounceOutputs(SampleClock(), kStep, channels, readPosShown);
  if (isOwner == 1) {
    SetProcessFunction(static_cast<ProcessFunction>(&Module::ProcessAsleep));
  } else {
    CallHost(kHostRequestSleep);
  }
}

void Module::ReleaseBookkeeping(float gate) {
  if (playState == kPlaying && gate == 0.0f) {
    if (lastGate == 0.0f) {
      --releaseCounter;
    } else {
      releaseCounter = releaseSamples;
    }
  }
}

// The status of "L Output (mono)", of "R Output" with two channels and of
// "Read Pos (1000s)" if asked.
void Module::AnnounceOutputs(uint32_t time, int32_t status, int32_t channels, bool withReadPos) {
  Announce(kPinOutputL, time, status);
  if (channels == 2) Announce(kPinOutputR, time, status);
  if (withReadPos) Announce(kPinReadPosOut, time, status);
}

// A Sync pulse: Step at its frame and again at the frame after, when it ends.
void Module::AnnounceSyncPulse(uint32_t time) {
  Announce(kPinSync, time, kStep);
  Announce(kPinSync, time + 1, kStep);
}

// ---------------------------------------------------------------------------
// Full loops (audio thread)

template <int kChannels>
void Module::RunOwner(int32_t bufferOffset, int32_t sampleFrames) {
  const int32_t sensitivity = SensitivityIndex();
  const float startLevel = kAutoRecStart[sensitivity];
  const float quietLevel = kAutoRecQuiet[sensitivity];
  for (int32_t n = 0; n < sampleFrames; ++n) {
    const int32_t k = bufferOffset + n;
    const float x = Finite(inputL[k]);
    const float gate = gateIn[k];
    const float rec = recordIn[k];
    outL = 0.0;
    outR = 0.0;
    syncOut[k] = 0.0f;
    ReleaseBookkeeping(gate);

    const bool loud = x < -startLevel || x > startLevel;
    int32_t state = kIdle;
    const bool recordFirst = rec != 0.0f && (recording == 1 || autoRec != 1 || loud);
    if (!recordFirst && (gate > 0.0f || releaseCounter > 0) && sampleCount > kPlayableFrames) {
      state = kPlaying;
      if (gate != 0.0f && lastGate <= 0.0f) trigger = 1;
    } else if (rec > 0.0f && bufferFull == 0 && bufferSize > 0 &&
               (loud || autoRec == 0 || (recording == 1 && quietRun <= autoRecDelay))) {
      state = kRecording;
    }
    playState = state;
    if (prevPlayState == kRecording && state != kRecording) EndTake<kChannels>();
    if (state == kRecording) {
      RecordFrame<kChannels>(n, k, x, quietLevel);
    } else if (state == kPlaying) {
      PlayFrame<kChannels, true>(n, k, gate);
    }

    prevPlayState = state;
    lastGate = gate;
    outputL[k] = static_cast<float>(outL);
    if constexpr (kChannels == 2) outputR[k] = static_cast<float>(outR);
    readPosOut[k] = static_cast<float>(readPos * kReadPosPerFrame);
    samplesOut[k] = samplesLevel;
  }
  IdleCountdown(sampleFrames, kChannels, true);
  PublishTake();
}

template <int kChannels>
void Module::EndTake() {
  if constexpr (kChannels == 1) {
    const int32_t tail = autoRec == 1 ? quietRun : 0;
    quietRun = tail;
    sampleCount = writeIndex - 1 - tail;
  } else {
    if (recording != 1) return;
    bufferFull = 0;
    recording = 0;
    if (recMode != 0 && replaceTake != 1) return;  // an overdub keeps length and points
    replaceTake = 0;
    sampleCount = writeIndex - (autoRec == 1 ? quietRun : 0);
    quietRun = 0;
  }
  // AutoRec switched on during a take may count more quiet frames than the
  // take holds; a reallocation may have left fewer frames than were written.
  if (sampleCount < 0) sampleCount = 0;
  if (sampleCount > bufferSize) sampleCount = bufferSize;
  bufferFull = 0;
  recording = 0;
  lastEnd = -1.0f;
  trigger = 1;
  if (edit == 0) {
    loopPos = 0.0;
    startPos = 0.0;
    if constexpr (kChannels == 2) endIndex = sampleCount;
    endPos = sampleCount;
  }
}

template <int kChannels>
void Module::RecordFrame(int32_t n, int32_t k, float x, float quietLevel) {
  const bool firstFrame = prevPlayState != kRecording;
  if constexpr (kChannels == 2) {
    if (recMode != 0 && sampleCount != 0) {
      // Overdub: adds to the take from where playback had reached, wrapping
      // from the end index to the loop index.
      if (firstFrame) {
        recording = 1;
        writeIndex = FloatMode::Truncate(readPos);
      }
      saver.BeforeWrite(bufferL, writeIndex);
      if (static_cast<uint32_t>(writeIndex) < static_cast<uint32_t>(bufferSize)) {
        const float left = Mixed(bufferL[writeIndex], x);
        const float right = Mixed(bufferR[writeIndex], Finite(inputR[k]));
        StoreSample(bufferL[writeIndex], left);
        StoreSample(bufferR[writeIndex], right);
        outL = left;
        outR = right;
      }
      writeIndex += 1;
      if (writeIndex > endIndex) writeIndex = loopIndex;
      return;
    }
  }
  if (firstFrame) {
    recording = 1;
    if constexpr (kChannels == 2) {
      replaceTake = 1;
      loopIndex = 0;
      endIndex = 0;
    }
    sampleCount = 0;
    quietRun = 0;
    writeIndex = 0;
    endPos = 0.0;
    loopPos = 0.0;
    startPos = 0.0;
    samplesLevel = 0.0f;
    Announce(kPinSamplesOut, SampleClock() + n, kStep);
  }
  saver.BeforeWrite(bufferL, writeIndex);
  if (writeIndex < bufferSize) {
    StoreSample(bufferL[writeIndex], x);
    if constexpr (kChannels == 2) StoreSample(bufferR[writeIndex], Finite(inputR[k]));
  }
  writeIndex += 1;
  if (writeIndex >= bufferSize) bufferFull = 1;
  if (-quietLevel < x && x < quietLevel) {
    ++quietRun;
  } else {
    quietRun = 0;
  }
}

// One Playing frame: restart, read, speed, step, Sync pulse.
template <int kChannels, bool kOwner>
void Module::PlayFrame(int32_t n, int32_t k, float gate) {
  const float st = startPointIn[k];
  const float en = endPointIn[k];
  const float lp = loopPointIn[k];
  const float rp = readPosIn[k];
  const float xf = crossfadeIn[k];
  const float pitch = pitchIn[k];
  const uint32_t now = SampleClock();
  bool restart;
  if constexpr (kOwner) {
    restart = trigger == 1;
  } else {
    restart = gate != 0.0f && lastGate <= 0.0f;
  }
  if (restart) {
    if constexpr (kOwner) {
      samplesLevel = static_cast<float>(sampleCount) * kLevelPerFrame;
      Announce(kPinSamplesOut, now + n, kStep);
      if constexpr (kChannels == 2) AnnounceOutputs(now, kStreaming, 2, true);
    } else {
      trigger = 1;
    }
    lastCrossfade = xf;
    lastStart = st;
    SetPoints(st, en, lp, rp, xf);
    trigger = 0;
    // NaN plays forwards at the recorded speed (SetSpeed), so it starts here.
    readPos = !(pitch <= 0.0f) || !LoopIsOff() ? startPos : endPos;
    loopPhase = 0;
    lastReadPosIn = rp;
    lastReadPos = -1.0;
    playDirection = 1.0f;
    releaseCounter = 0;
    syncOut[k] = 1.0f;
    AnnounceSyncPulse(now + n);
  }
  if ((loopPos < endPos || (readPos < loopPos && loopPhase == 0)) && readPos != lastReadPos) {
    lastReadPos = readPos;
    if constexpr (kChannels == 1) ReadMono();
    if constexpr (kChannels == 2) ReadStereo();
  }
  if (pitch != lastPitch) {
    lastPitch = pitch;
    SetSpeed(pitch);
  }
  if (en == lastEnd && st == lastStart && lp == lastLoop && rp == lastReadPosIn &&
      xf == lastCrossfade) {
    AdvanceReadPos();
  } else {
    lastCrossfade = xf;
    lastStart = st;
    SetPoints(st, en, lp, rp, xf);
  }
  if (syncPending == 1) {
    syncOut[k] = 1.0f;
    AnnounceSyncPulse(now + n);
    syncPending = 0;
  }
}

template <int kChannels>
void Module::RunFollower(int32_t bufferOffset, int32_t sampleFrames) {
  const int32_t frames = OwnerFrames();
  if (frames != sampleCount) {
    sampleCount = frames;
    lastEnd = -1.0f;
  }
  const bool ownerRecording = store.load(std::memory_order_relaxed)->Recording() != 0;
  for (int32_t n = 0; n < sampleFrames; ++n) {
    const int32_t k = bufferOffset + n;
    const float gate = gateIn[k];
    outL = 0.0;
    outR = 0.0;
    syncOut[k] = 0.0f;
    ReleaseBookkeeping(gate);
    const bool playing =
        (gate > 0.0f || releaseCounter > 0) && !ownerRecording && sampleCount > kPlayableFrames;
    playState = playing ? kPlaying : kIdle;
    if (playing) PlayFrame<kChannels, false>(n, k, gate);
    prevPlayState = playState;
    lastGate = gate;
    outputL[k] = static_cast<float>(outL);
    if constexpr (kChannels == 2) outputR[k] = static_cast<float>(outR);
  }
  IdleCountdown(sampleFrames, kChannels, false);
}

// ---------------------------------------------------------------------------
// Steady loop (audio thread): no restart, point, speed or recording work; the
// state that changes per frame lives in locals, the loop mode is fixed.

template <int kChannels>
void Module::RunSteady(int32_t bufferOffset, int32_t sampleFrames) {
  switch (loopMode) {
    case kLoopOn:
      RunSteadyLoop<kChannels, kLoopOn>(bufferOffset, sampleFrames);
      break;
    case kLoopAlternating:
      RunSteadyLoop<kChannels, kLoopAlternating>(bufferOffset, sampleFrames);
      break;
    default:
      RunSteadyLoop<kChannels, kLoopOff>(bufferOffset, sampleFrames);
      break;
  }
}

template <int kChannels, int kLoop>
void Module::RunSteadyLoop(int32_t bufferOffset, int32_t sampleFrames) {
  double pos = readPos;
  double lastPos = lastReadPos;
  float direction = playDirection;
  int32_t phase = loopPhase;
  int32_t pending = syncPending;
  int32_t release = releaseCounter;
  int32_t state = playState;
  float previousGate = lastGate;
  double left = 0.0;
  double right = 0.0;
  const float step = speed;
  const int32_t releaseFrames = releaseSamples;
  const bool playable = sampleCount > kPlayableFrames;
  const double start = startPos;
  const double loop = loopPos;
  const double end = endPos;
  const uint32_t now = SampleClock();
  const ReadView view = View();
  const float* gates = gateIn;
  float* sync = syncOut;
  float* outLeft = outputL;
  float* outRight = outputR;
  float* position = readPosOut;
  for (int32_t k = bufferOffset; k < bufferOffset + sampleFrames; ++k) {
    const float gate = gates[k];
    left = 0.0;
    right = 0.0;
    sync[k] = 0.0f;
    if (state == kPlaying && gate == 0.0f) {
      if (previousGate == 0.0f) {
        --release;
      } else {
        release = releaseFrames;
      }
    }
    if ((gate > 0.0f || release > 0) && playable) {
      state = kPlaying;
      if (pos != lastPos) {
        lastPos = pos;
        ReadAt<kChannels>(view, pos, step, phase, left, right);
      }
      StepPosition<kLoop>(pos, step, direction, phase, pending, start, loop, end);
      if (pending == 1) {
        sync[k] = 1.0f;
        AnnounceSyncPulse(now + static_cast<uint32_t>(k - bufferOffset));
        pending = 0;
      }
    } else {
      state = kIdle;
    }
    previousGate = gate;
    outLeft[k] = static_cast<float>(left);
    if constexpr (kChannels == 2) outRight[k] = static_cast<float>(right);
    position[k] = static_cast<float>(pos * kReadPosPerFrame);
  }
  readPos = pos;
  lastReadPos = lastPos;
  playDirection = direction;
  loopPhase = phase;
  syncPending = pending;
  releaseCounter = release;
  playState = state;
  lastGate = previousGate;
  outL = left;
  outR = right;
  IdleCountdown(sampleFrames, kChannels, true);
}

// ---------------------------------------------------------------------------
// Pin changes (audio thread, between two block routine calls)

void Module::OnPinChange(SEPin* pin) {
  if (isOwner == 1) ReleaseSpent();
  SampleStore* shared = store.load();
  switch (pin->Index()) {
    case kPinInputR:
      isMono = pin->IsConnected() ? 0 : 1;
      InstallRoutine();
      break;
    case kPinFindZeroX:
      if (findZeroX == 1) lastLoop = -1.0f;
      break;
    case kPinFileName:
      if (isOwner == 1 && fileName != nullptr) {
        CallHost(kHostGetPinFilePath, kPinFileName, kFilePathSize, filePath);
        filePath[kFilePathSize - 1] = '\0';
        LoadFile();
      }
      break;
    case kPinSave:
      if (isOwner == 1 && save > 0) StartSave();
      break;
    case kPinReload:
      if (isOwner == 1 && fileName != nullptr && reload > 0 && shared != nullptr) {
        bufferFull = 0;
        recording = 0;
        ++loadSerial;
        auto* job = new (std::nothrow) LoadJob(filePath, bufferSize, loadSerial);
        if (job != nullptr) {
          shared->Retain();
          job->store = shared;
          if (!workers.Start([job] { LoadWorker(job); })) {
            // No thread: no load.
            shared->Release();
            delete job;
          }
        }
        Announce(kPinSamplesOut, SampleClock(), kStep);
      }
      break;
    case kPinRecMode:
      if (autoRec == 1) UpdateAutoRecDelay();
      if (recMode == 0) recording = 0;
      break;
    case kPinAutoRecDelay:
      if (autoRec == 1) UpdateAutoRecDelay();
      break;
    case kPinMaxSampleMs:
      if (isOwner == 1) {
        AllocateBuffers();
      } else {
        ShareBuffers();
      }
      break;
    case kPinReleaseMs:
      releaseSamples = ReleaseFrames();
      break;
    case kPinCrossfadeMode: {
      const int32_t ownerFrames =
          isOwner == 1 ? sampleCount : (shared != nullptr ? shared->SampleCount() : 0);
      if (ownerFrames > 0) {
        lastEnd = -1.0f;
        trigger = 1;
      }
      break;
    }
    default:
      break;
  }

  // The outputs stream while anything plays or records, else they follow the
  // liveliest input, at least Step.
  if (PinCount() < kPinCount) return;
  int32_t status = kStreaming;
  if (playState == kIdle) {
    status = kStep;
    for (int32_t i = 0; i < kStatusInputs; ++i) {
      if (GetPin(i)->Status() > status) status = GetPin(i)->Status();
    }
  }
  AnnounceOutputs(SampleClock(), status, isMono == 1 ? 1 : 2, true);
  PublishTake();
}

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
    job.Run();
  } catch (...) {
    return;  // memory short: the recording stays as it was
  }
  ApplyLoad(job, true);
  if (job.ok) Announce(kPinSamplesOut, SampleClock(), kStep);
}

// "Reload" worker thread: reads into fresh buffers and hands the job to the
// owner through the store, which it then lets go.
void Module::LoadWorker(LoadJob* job) {
  try {
    job->Run();
  } catch (...) {
    job->ok = false;  // memory short: a failed load
  }
  SampleStore* shared = job->store;
  job->store = nullptr;
  shared->PublishLoad(job);
  shared->Release();
}

// Audio thread, owner: takes a finished reload unless a newer load or a
// reallocation superseded it. Frees nothing: the job waits for ReleaseSpent.
void Module::TakeFinishedLoad() {
  LoadJob* job = store.load(std::memory_order_relaxed)->TakeLoad();
  if (job == nullptr) return;
  job->nextSpent = spentLoads;
  spentLoads = job;
  if (job->serial == loadSerial) ApplyLoad(*job, edit == 0);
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

// Owner's thread, outside the block routines: frees the taken load jobs (and
// the Wavefiles they carry away) and the buffers nobody plays any more.
void Module::ReleaseSpent() {
  while (spentLoads != nullptr) {
    LoadJob* next = spentLoads->nextSpent;
    delete spentLoads;
    spentLoads = next;
  }
  SampleStore* shared = store.load();
  if (shared != nullptr) shared->FreeRetired();
}

// "Save" turned On: queues the take for the save worker, or, while a take or
// an overdub is being recorded, waits for it to end (SaveStep) and saves it
// then. Copies, allocates and starts nothing here.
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
  saver.Save(job, wavefile, *shared);
}

// Audio thread, first thing in every owner routine call: starts the saves
// that waited for a take to end or for a snapshot.
void Module::SaveStep() {
  if (recording == 0 && saver.HasDeferred()) {
    SaveJob job;
    while (saver.TakeDeferred(job)) SaveTake(job);
  }
  saver.Step(store.load(std::memory_order_relaxed));
}
