// Loopcatch: construction, open and closing, the AutoRec delay and the
// release from the host's quantities, the sample buffers a lead allocates
// and its followers share, what a pin change does, the host's file path and
// the LV2 plug-in's entries (forwarded to TakeFiles), and the choice of the
// block routine. The block routines (ModuleRoutines.cpp) call in here, never
// the reverse.
#include "Module.h"

#include <cmath>
#include <cstring>

#include "../dsp/FloatMode.h"
#include "SampleBuffers.h"
#include "SampleStore.h"
#include "StoreRef.h"
#include "TakeFiles.h"

using namespace loopcatch;

namespace {

constexpr int32_t kTimeInfoRequest = 0x600;
constexpr int32_t kTempoOffset = 32;   // bytes into the host's time record
constexpr int32_t kStatusInputs = 20;  // pins 0 to 19 decide the outputs' status

// Frame 0 of the inputs a new play would read, in `inputs`; null when the
// pins are not all bound.
const TakeFiles::PlayInputs* PlayInputsAt0(bool bound, const float* start, const float* end,
                                           const float* loop, const float* pitch,
                                           TakeFiles::PlayInputs& inputs) {
  if (!bound) return nullptr;
  inputs = TakeFiles::PlayInputs{start[0], end[0], loop[0], pitch[0]};
  return &inputs;
}

}  // namespace

Module::Module(HostCallback callback)
    : SEModule_base(callback), files(std::make_unique<TakeFiles>(player, recorder, store)) {}

Module::~Module() {
  // "Save" pressed during a take that is still being recorded saves what
  // was recorded.
  if (isOwner == 1 && recorder.recording == 1 && files->HasDeferred()) {
    EndTakeAtClose();
    files->SaveStep();
  }
  files->Stop();
  files->ReleaseSpent();
  const StoreRef shared = StoreRef::Adopt(store.exchange(nullptr));  // this instance's reference
  if (shared) {
    heldBuffers.Reset();
    if (isOwner == 1) shared->FreeRetired();
  }
}

// [owner] Binds the pins, names the lead, and allocates (lead) or shares
// (follower) the buffers.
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
  player.releaseSamples = ReleaseFrames();

  if (isOwner == 1) {
    SharedStore();
    AllocateBuffers();
    files->Start(player.bufferSize, sampleRateInt);
  } else {
    if (store.load() == nullptr) store.store(StoreRef::Share(owner->SharedStore()).Release());
    ShareBuffers();
  }
  InstallRoutine();
  UpdateAutoRecDelay();
  player.Open();
}

// [audio] Closing, when no block routine runs any more: the take in
// progress ends as if "Record" had gone low.
void Module::EndTakeAtClose() {
  if (isMono == 1) {
    recorder.EndTake<1>(player);
  } else {
    recorder.EndTake<2>(player);
  }
}

int32_t Module::ReleaseFrames() {
  return FloatMode::Truncate(0.001 * releaseMs * SampleRate());  // the rate now, not at open
}

void Module::UpdateAutoRecDelay() {
  double tempo = 0.0;  // none: the recorder's default tempo
  const auto* info = reinterpret_cast<const unsigned char*>(CallHost(kHostGetTimeInfo, 0, kTimeInfoRequest));
  if (info != nullptr) std::memcpy(&tempo, info + kTempoOffset, sizeof(tempo));
  recorder.UpdateDelay(tempo, sampleRate);
}

// [owner] The store this instance shares, created on first use.
SampleStore* Module::SharedStore() {
  SampleStore* shared = store.load();
  if (shared != nullptr) return shared;
  StoreRef created = StoreRef::Create();
  if (!created) return nullptr;
  // A follower opening before its lead creates the lead's store; both may
  // try, and the slot that takes a store keeps its reference.
  if (store.compare_exchange_strong(shared, created.Get())) return created.Release();
  return shared;
}

void Module::AllocateBuffers() {
  SampleStore* shared = store.load();
  if (shared == nullptr) return;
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
  recorder.UseBuffers(player, buffers);
  files->BuffersReplaced(player.bufferSize);
  shared->FreeRetired();
  PublishTake();
}

// [audio] The take (or the frames written so far of one in progress) moves
// into fresh buffers as far as it fits; UseBuffers then cuts what did not.
void Module::KeepTake(SampleBuffers* buffers) const {
  if (buffers == nullptr || player.bufferL == nullptr) return;
  const int32_t count = player.sampleCount;
  int32_t frames = count > recorder.writeIndex ? count : recorder.writeIndex;
  if (frames > player.bufferSize) frames = player.bufferSize;
  if (frames > buffers->Frames()) frames = buffers->Frames();
  if (frames <= 0) return;
  std::memcpy(buffers->Left(), player.bufferL, static_cast<size_t>(frames) * sizeof(float));
  std::memcpy(buffers->Right(), player.bufferR, static_cast<size_t>(frames) * sizeof(float));
}

void Module::ShareBuffers() {
  SampleStore* shared = store.load();
  if (shared == nullptr) return;
  sharedGeneration = shared->Generation();
  heldBuffers = shared->Acquire();
  recorder.UseBuffers(player, heldBuffers.Get());
}

// [audio] Follower: takes the owner's current buffers when they changed.
void Module::FollowBuffers() {
  if (store.load(std::memory_order_relaxed)->Generation() != sharedGeneration) ShareBuffers();
}

// [audio] The owner's frame count as this instance may use it with its
// buffers.
int32_t Module::OwnerFrames() const {
  const int32_t count = store.load(std::memory_order_relaxed)->SampleCount();
  return count < player.bufferSize ? count : player.bufferSize;
}

void Module::PublishTake() {
  SampleStore* shared = store.load(std::memory_order_relaxed);
  if (isOwner == 1 && shared != nullptr) shared->Publish(player.sampleCount, recorder.recording);
}

// [audio] Between two block routine calls: what the changed pin starts, and
// the outputs' status after it.
void Module::OnPinChange(SEPin* pin) {
  if (isOwner == 1) files->ReleaseSpent();
  SampleStore* shared = store.load();
  switch (pin->Index()) {
    case kPinInputR:
      isMono = pin->IsConnected() ? 0 : 1;
      InstallRoutine();
      break;
    case kPinFindZeroX:
      if (player.findZeroX == 1) player.lastLoop = -1.0f;
      break;
    case kPinFileName:
      if (isOwner == 1 && fileName != nullptr) {
        ReadFilePath();
        files->Reserve();
        LoadFile();
      }
      break;
    case kPinSave:
      if (isOwner == 1 && save > 0) StartSave();
      break;
    case kPinReload:
      if (isOwner == 1 && fileName != nullptr && reload > 0 && shared != nullptr) {
        files->Reload();
        Announce(kPinSamplesOut, SampleClock(), kStep);
      }
      break;
    case kPinRecMode:
      if (recorder.autoRec == 1) UpdateAutoRecDelay();
      if (recorder.recMode == 0) recorder.recording = 0;
      break;
    case kPinAutoRecDelay:
      if (recorder.autoRec == 1) UpdateAutoRecDelay();
      break;
    case kPinMaxSampleMs:
      if (isOwner == 1) {
        AllocateBuffers();
      } else {
        ShareBuffers();
      }
      break;
    case kPinReleaseMs:
      player.releaseSamples = ReleaseFrames();
      break;
    case kPinCrossfadeMode: {
      const int32_t ownerFrames =
          isOwner == 1 ? player.sampleCount : (shared != nullptr ? shared->SampleCount() : 0);
      if (ownerFrames > 0) {
        player.lastEnd = -1.0f;
        player.trigger = 1;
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
  if (player.playState == kIdle) {
    status = kStep;
    for (int32_t i = 0; i < kStatusInputs; ++i) {
      if (GetPin(i)->Status() > status) status = GetPin(i)->Status();
    }
  }
  AnnounceOutputs(SampleClock(), status, isMono == 1 ? 1 : 2, true);
  PublishTake();
}

// [audio] "File Name" changed: the host's openable path, when it fits; one
// that does not is refused (the path becomes empty: nothing loads, "Save"
// writes nothing) rather than cut to another file's name. The host is asked
// with one byte more than fits, so a path that fills it did not fit.
void Module::ReadFilePath() {
  constexpr int32_t kSize = TakeFiles::kPathSize;
  char path[kSize + 1];
  std::memcpy(path, files->Path(), kSize);  // kept when the host writes nothing
  path[kSize] = '\0';
  CallHost(kHostGetPinFilePath, kPinFileName, kSize + 1, path);
  path[kSize] = '\0';
  if (std::strlen(path) >= static_cast<size_t>(kSize)) path[0] = '\0';
  files->SetPath(path);
}

void Module::LoadFile() {
  if (files->LoadFile()) Announce(kPinSamplesOut, SampleClock(), kStep);
}

void Module::StartSave() { files->StartSave(); }

void Module::AdoptLoad(LoadJob& job, bool asFileName) {
  if (store.load() == nullptr) return;
  if (asFileName) ReadFilePath();
  if (files->AdoptLoad(job, asFileName || player.edit == 0)) Announce(kPinSamplesOut, SampleClock(), kStep);
}

SampleBuffers* Module::DetachRetired() { return files->DetachRetired(); }
uint32_t Module::SavesIssued() const { return files->SavesIssued(); }
uint32_t Module::SavesLanded() const { return files->SavesLanded(); }

bool Module::WriteTake(const char* path) {
  TakeFiles::PlayInputs inputs;
  return files->WriteTake(path,
                          PlayInputsAt0(pinsBound, startPointIn, endPointIn, loopPointIn, pitchIn, inputs));
}

bool Module::BeginTakeCopy() {
  TakeFiles::PlayInputs inputs;
  return files->BeginTakeCopy(
      PlayInputsAt0(pinsBound, startPointIn, endPointIn, loopPointIn, pitchIn, inputs));
}

bool Module::WriteTakeCopy(const char* path) { return files->WriteTakeCopy(path); }

// [audio] The block routine for this instance's role and channels, or
// silence without usable pins or store.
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

// [audio] The status of "L Output (mono)", of "R Output" with two channels
// and of "Read Pos (1000s)" if asked.
void Module::AnnounceOutputs(uint32_t time, int32_t status, int32_t channels, bool withReadPos) {
  Announce(kPinOutputL, time, status);
  if (channels == 2) Announce(kPinOutputR, time, status);
  if (withReadPos) Announce(kPinReadPosOut, time, status);
}
