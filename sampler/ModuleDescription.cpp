// Loopcatch's description for the host: the module and its pin table.
#include "Module.h"

#include "../se_sdk/PinRow.h"

using namespace loopcatch;

namespace {

const char kAbout[] =
    "Loopcatch II v0.5.1 beta\n"
    "A sampler-looper: records, overdubs and loops its input under gate control.\n"
    "Written by the Kestrow team.\n";

constexpr PinRow kPinTable[kPinCount] = {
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

}  // namespace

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
      &inputL,
      &inputR,
      &pitchIn,
      &gateIn,
      &recordIn,
      &player.loopMode,
      &startPointIn,
      &loopPointIn,
      &endPointIn,
      &readPosIn,
      &crossfadeIn,
      &player.findZeroX,
      &fileName,
      &player.edit,
      &save,
      &reload,
      &recorder.recMode,
      &recorder.autoRec,
      &recorder.autoRecSensitivity,
      &recorder.autoRecBeats,
      &outputL,
      &outputR,
      &syncOut,
      &readPosOut,
      &samplesOut,
      &maxSampleMs,
      &releaseMs,
      &player.crossfadeMode,
  };
  WritePinRow(kPinTable[index], variables[index], info);
  return true;
}
