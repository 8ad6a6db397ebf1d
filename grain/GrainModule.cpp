#include "GrainModule.h"

#include "../se_sdk/PinRow.h"

namespace {

const char kAbout[] =
    "Sifter module V0.9 beta\n"
    "Grain-cloud effect by the Kestrow team.\n"
    "Built on the Kestrow module frame.\n"
    "\n"
    "Quick help:\n"
    "\n"
    "Sifter records its input into a buffer without pause and releases it as grains\n"
    "of a given duration at a given rate; the grains may be pitch-shifted and are\n"
    "shaped by an envelope.\n"
    "\n"
    "Inputs:\n"
    "\tInput - the audio to be processed\n"
    "\n"
    "\tPitch - pitch shift at 1 V per octave; 5 V leaves the pitch unchanged\n"
    "\n"
    "\tGrain Size (ms) - duration of each grain in milliseconds\n"
    "\n"
    "\tGrain Rate (ms) - interval in milliseconds between the starts of successive\n"
    "\t\tgrains of a stream\n"
    "\n"
    "\tPitch Var - amount of random variation of the pitch of each grain\n"
    "\n"
    "\tGrain Size Var - amount of random variation of the grain size, in ms\n"
    "\n"
    "\tGrain Rate Var - amount of random variation of the grain rate\n"
    "\n"
    "\tPhase Shift - shifts the phase of the oscillator that drives grain production;\n"
    "\t\t0 is 0 degrees, 10 is 180 degrees\n"
    "\n"
    "\tOff/On - switches the module completely off\n"
    "\n"
    "\tEnvelope Type - the function that shapes each grain's amplitude: None, Sine,\n"
    "\t\tRectified Sine or Triangle\n"
    "\n"
    "\tLatency Factor - variable-pitch mode only: each step adds one current grain\n"
    "\t\tsize of buffering and as much delay between recording and output\n"
    "\n"
    "Outputs:\n"
    "\tLatency (ms) - the time between recording and output\n"
    "\n"
    "\tOutput - audio out, self-duplicating: every Output pin carries its own grain\n"
    "\t\tstream, the streams offset by equally spaced phase shifts\n"
    "\n"
    "Parameters:\n"
    "\tMax Buffer (ms) - size of the continuously recorded buffer in milliseconds\n"
    "\t\tof audio\n"
    "\n"
    "\tGrain Pitch - Fixed or Variable: variable-pitch grains follow pitch changes\n"
    "\t\twhile sounding, fixed-pitch grains keep the pitch they started with\n";

constexpr PinRow kPinTable[GrainModule::kPinCount] = {
    {"Input", kDirIn, kDtAudio, "0", nullptr, kFlagAudioInput},
    {"Pitch", kDirIn, kDtAudio, "5", nullptr, 0},
    {"Grain Size (ms)", kDirIn, kDtAudio, "20", "200,0,200,0", 0},
    {"Grain Rate (ms)", kDirIn, kDtAudio, "20", "200,0,200,0", 0},
    {"Pitch Var", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Grain Size Var", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Grain Rate Var", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Phase Shift", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Off/On", kDirIn, kDtEnum, "0", "off,on", 0},
    {"Envelope Type", kDirIn, kDtEnum, "1", "None, Sine, Rectified Sine, Triangle", 0},
    {"Latency Factor", kDirIn, kDtEnum, "0", "range:0,8", 0},
    {"Latency (ms)", kDirOut, kDtAudio, nullptr, nullptr, 0},
    {"Max Buffer (ms)", kDirParameter, kDtFloat, "500", nullptr, 0},
    {"Grain Pitch", kDirParameter, kDtEnum, "0", "Fixed,Variable", 0},
    {"Output", kDirOut, kDtAudio, nullptr, nullptr, kFlagSelfDuplicating | kFlag64},
};

}  // namespace

GrainModule::GrainModule(HostCallback callback) : SEModule_base(callback) {}

GrainModule::~GrainModule() = default;

bool GrainModule::GetModuleInfo(ModuleInfo* info) {
  info->name = "Sifter";
  info->uniqueId = "kestrow Sifter module";
  info->about = kAbout;
  return true;
}

bool GrainModule::GetPinInfo(int32_t index, PinInfo* info) {
  if (static_cast<uint32_t>(index) >= kPinCount) return false;
  void* const variables[kPinCount] = {
      &input,        &pitch,      &grainSize,     &grainRate,     &pitchVar,
      &grainSizeVar, &grainRateVar, &phaseShift,  &onOff,         &envelopeType,
      &latencyFactor, &latencyOut, &maxBufferMs,  &grainPitch,    nullptr,
  };
  WritePinRow(kPinTable[index], variables[index], info);
  return true;
}

void GrainModule::Open() { SEModule_base::Open(); }

void GrainModule::OnPinChange(SEPin*) {}
