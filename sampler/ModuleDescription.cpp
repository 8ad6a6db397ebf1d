// Loopcatch's description for the host: the module and its pins, written
// from the pin table (pins/LoopcatchTable.h).
#include "../se_sdk/PinRow.h"
#include "Module.h"

using namespace loopcatch;

namespace {

const char kAbout[] =
    "Loopcatch II v0.5.1 beta\n"
    "A sampler-looper: records, overdubs and loops its input under gate control.\n"
    "Written by the Kestrow team.\n";

// Puts pin `P`'s variable in its slot, of a type that holds the table's kind
// for it.
template <int32_t P, typename T>
void Bind(void* (&slots)[kPinCount], T* variable) {
  static_assert(HoldsPin<T>(pins::kLoopcatchRows[P].kind), "the variable holds what the pin's kind carries");
  slots[P] = variable;
}

}  // namespace

// [owner] Before the instance opens.
bool Module::GetModuleInfo(ModuleInfo* info) {
  info->name = "Loopcatch II";
  info->uniqueId = pins::kLoopcatch.uniqueId;
  info->about = kAbout;
  info->flags = 512;
  return true;
}

// [owner] Before the instance opens; the frame binds the pins from the same
// answers.
bool Module::GetPinInfo(int32_t index, PinInfo* info) {
  if (static_cast<uint32_t>(index) >= kPinCount) return false;
  void* variables[kPinCount] = {};
  Bind<kPinInputL>(variables, &inputL);
  Bind<kPinInputR>(variables, &inputR);
  Bind<kPinPitch>(variables, &pitchIn);
  Bind<kPinGate>(variables, &gateIn);
  Bind<kPinRecord>(variables, &recordIn);
  Bind<kPinLoop>(variables, &player.loopMode);
  Bind<kPinStartPoint>(variables, &startPointIn);
  Bind<kPinLoopPoint>(variables, &loopPointIn);
  Bind<kPinEndPoint>(variables, &endPointIn);
  Bind<kPinReadPos>(variables, &readPosIn);
  Bind<kPinCrossfade>(variables, &crossfadeIn);
  Bind<kPinFindZeroX>(variables, &player.findZeroX);
  Bind<kPinFileName>(variables, &fileName);
  Bind<kPinEdit>(variables, &player.edit);
  Bind<kPinSave>(variables, &save);
  Bind<kPinReload>(variables, &reload);
  Bind<kPinRecMode>(variables, &recorder.recMode);
  Bind<kPinAutoRec>(variables, &recorder.autoRec);
  Bind<kPinAutoRecSensitivity>(variables, &recorder.autoRecSensitivity);
  Bind<kPinAutoRecDelay>(variables, &recorder.autoRecBeats);
  Bind<kPinOutputL>(variables, &outputL);
  Bind<kPinOutputR>(variables, &outputR);
  Bind<kPinSync>(variables, &syncOut);
  Bind<kPinReadPosOut>(variables, &readPosOut);
  Bind<kPinSamplesOut>(variables, &samplesOut);
  Bind<kPinMaxSampleMs>(variables, &maxSampleMs);
  Bind<kPinReleaseMs>(variables, &releaseMs);
  Bind<kPinCrossfadeMode>(variables, &player.crossfadeMode);
  WritePinRow(pins::kLoopcatchRows[index], variables[index], info);
  return true;
}
