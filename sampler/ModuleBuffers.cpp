// Loopcatch: construction, open and closing, and the sample buffers an owner
// allocates and its followers share.
#include <cmath>
#include <cstring>
#include <new>

#include "../dsp/FloatMode.h"
#include "LoadJob.h"
#include "Module.h"
#include "ModuleInternal.h"
#include "SampleBuffers.h"
#include "SampleStore.h"

using namespace loopcatch;

namespace {

constexpr int32_t kAutoRecDelayWithoutBeats = 400;  // frames
constexpr double kDefaultTempo = 120.0;             // beats per minute
constexpr int32_t kTimeInfoRequest = 0x600;
constexpr int32_t kTempoOffset = 32;  // bytes into the host's time record

}  // namespace

Module::Module(HostCallback callback) : SEModule_base(callback) {}

Module::~Module() {
  // "Save" pressed during a take that is still being recorded saves what
  // was recorded.
  if (isOwner == 1 && recording == 1 && saver.HasDeferred()) {
    EndTakeAtClose();
    SaveStep();
  }
  saver.Stop();
  ReleaseSpent();
  SampleStore* shared = store.load();
  if (shared != nullptr) {
    heldBuffers.Reset();
    if (isOwner == 1) shared->FreeRetired();
    shared->Release();
  }
  delete[] pitchTable;
}

// ---------------------------------------------------------------------------
// Open and the shared buffers (host's thread, outside the block routines)

void Module::Open() {
  SEModule_base::Open();
  FloatMode::MaskExceptions();
  const float* const audio[] = {inputL,       inputR,      pitchIn,    gateIn,     recordIn,
                                startPointIn, loopPointIn, endPointIn, readPosIn,  crossfadeIn,
                                outputL,      outputR,     syncOut,    readPosOut, samplesOut};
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
    saver.Start(bufferSize, store.load());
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
  int64_t frames =
      static_cast<uint32_t>(FloatMode::Truncate(static_cast<double>(sampleRate) * maxSampleMs * 0.001));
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
  heldBuffers = shared->Acquire();
  UseBuffers(heldBuffers.Get());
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

void Module::UpdateAutoRecDelay() {
  double tempo = kDefaultTempo;
  const auto* info = reinterpret_cast<const unsigned char*>(CallHost(kHostGetTimeInfo, 0, kTimeInfoRequest));
  if (info != nullptr) std::memcpy(&tempo, info + kTempoOffset, sizeof(tempo));
  // A tempo that is not a positive number would give no sensible delay.
  if (!(tempo > 0.0) || !std::isfinite(tempo)) tempo = kDefaultTempo;
  if (autoRecBeats > 0) {
    const float beat = 60.0f / static_cast<float>(tempo);  // seconds
    const float frames = std::nearbyint(beat * sampleRate * static_cast<float>(autoRecBeats) * 0.25f);
    autoRecDelay = frames >= 2147483520.0f ? INT32_MAX : frames > 0.0f ? FloatMode::Truncate(frames) : 0;
  } else {
    autoRecDelay = kAutoRecDelayWithoutBeats;
  }
}
