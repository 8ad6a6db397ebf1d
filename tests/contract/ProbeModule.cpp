/*
 * Writes to the global probeLog as the frame calls in, so the record stays readable after each
 * call returns. Open hands processing to Capture, which logs each stretch and leaves the buffers
 * untouched, while OnPinChange logs changes as they arrive. GetPinInfo answers from kRows, whose
 * order must match the Pin enum because the index selects both row and variable.
 */
#include "ProbeModule.h"

#include <xmmintrin.h>

#include "PinRow.h"

ProbeLog probeLog;
ProbeConfig probeConfig;

namespace {

constexpr PinRow kRows[ProbeModule::kPinCount] = {
    {"Enum", kDirIn, kDtEnum, "0", "a,b", 0},
    {"Bool", kDirIn, kDtBool, "0", nullptr, 0},
    {"Float", kDirIn, kDtFloat, "0", nullptr, 0},
    {"Audio", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Text", kDirIn, kDtText, "x", nullptr, 0},
    {"Out", kDirOut, kDtAudio, nullptr, nullptr, kFlagSelfDuplicating},
};

}  // namespace

ProbeModule::ProbeModule(HostCallback callback) : SEModule_base(callback) {}

ProbeModule::~ProbeModule() { probeLog.destroyed = true; }

void ProbeModule::Open() {
  probeLog.openMxcsr = _mm_getcsr();
  inOpen = true;
  SEModule_base::Open();
  inOpen = false;
  SetProcessFunction(static_cast<ProcessFunction>(&ProbeModule::Capture));
}

void ProbeModule::OnPinChange(SEPin* pin) {
  probeLog.changes.push_back({pin->Index(), pin->Status(), SampleClock()});
  probeLog.changedPins.push_back(pin);
}

bool ProbeModule::GetModuleInfo(ModuleInfo* info) {
  info->name = "Probe";
  return true;
}

bool ProbeModule::GetPinInfo(int32_t index, PinInfo* info) {
  // Logged before the checks below, so a refused index is recorded too, but a request made outside
  // Open is not.
  if (inOpen) probeLog.described.push_back(index);
  // The cast makes a negative index huge, so -1 fails the same test as 6.
  if (probeConfig.describeNothing || static_cast<uint32_t>(index) >= kPinCount) return false;
  void* const variables[kPinCount] = {&enumVar, &boolVar, &floatVar, &audioVar, &textVar, nullptr};
  WritePinRow(kRows[index], variables[index], info);
  return true;
}

void ProbeModule::Capture(int32_t bufferOffset, int32_t sampleFrames) {
  probeLog.processMxcsr = _mm_getcsr();
  probeLog.stretches.push_back({bufferOffset, sampleFrames, SampleClock()});
}

extern "C" HostRecord* ProbeMain(HostCallback callback) { return (new ProbeModule(callback))->Record(); }
