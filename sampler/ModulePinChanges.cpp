// Loopcatch: what a pin change does.
#include "Module.h"
#include "SampleStore.h"
#include "TakeFiles.h"

using namespace loopcatch;

namespace {

constexpr int32_t kStatusInputs = 20;  // pins 0 to 19 decide the outputs' status

}  // namespace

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
