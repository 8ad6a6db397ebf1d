// Loopcatch: construction, open and closing, and the AutoRec delay and the
// release from the host's quantities.
#include "Module.h"

#include <cmath>
#include <cstring>

#include "../dsp/FloatMode.h"
#include "SampleStore.h"
#include "TakeFiles.h"

using namespace loopcatch;

namespace {

constexpr int32_t kTimeInfoRequest = 0x600;
constexpr int32_t kTempoOffset = 32;  // bytes into the host's time record

}  // namespace

Module::Module(HostCallback callback)
    : SEModule_base(callback), files(std::make_unique<TakeFiles>(player, recorder, store)) {
  player.events = &events;
}

Module::~Module() {
  // "Save" pressed during a take that is still being recorded saves what
  // was recorded.
  if (isOwner == 1 && recorder.recording == 1 && files->HasDeferred()) {
    EndTakeAtClose();
    files->SaveStep();
  }
  files->Stop();
  files->ReleaseSpent();
  SampleStore* shared = store.load();
  if (shared != nullptr) {
    heldBuffers.Reset();
    if (isOwner == 1) shared->FreeRetired();
    shared->Release();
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
    if (store.load() == nullptr) {
      SampleStore* shared = owner->SharedStore();
      if (shared != nullptr) shared->Retain();
      store.store(shared);
    }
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
