// Loopcatch: a sampler-looper module.
#pragma once

#include <cstdint>

#include "../se_sdk/SEModule_base.h"

class Module : public SEModule_base {
 public:
  // Pin indices, as the host and the pin table number them.
  enum Pin : int32_t {
    kPinInputL = 0,
    kPinInputR = 1,
    kPinPitch = 2,
    kPinGate = 3,
    kPinRecord = 4,
    kPinLoop = 5,
    kPinStartPoint = 6,
    kPinLoopPoint = 7,
    kPinEndPoint = 8,
    kPinReadPos = 9,
    kPinCrossfade = 10,
    kPinFindZeroX = 11,
    kPinFileName = 12,
    kPinEdit = 13,
    kPinSave = 14,
    kPinReload = 15,
    kPinRecMode = 16,
    kPinAutoRec = 17,
    kPinAutoRecSensitivity = 18,
    kPinAutoRecDelay = 19,
    kPinOutputL = 20,
    kPinOutputR = 21,
    kPinSync = 22,
    kPinReadPosOut = 23,
    kPinSamplesOut = 24,
    kPinMaxSampleMs = 25,
    kPinReleaseMs = 26,
    kPinCrossfadeMode = 27,
    kPinCount = 28,
  };

  explicit Module(HostCallback callback);
  ~Module() override;

  void Open() override;
  void OnPinChange(SEPin* pin) override;
  bool GetModuleInfo(ModuleInfo* info) override;
  bool GetPinInfo(int32_t index, PinInfo* info) override;

 private:
  void ProcessSilence(int32_t bufferOffset, int32_t sampleFrames);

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
  int16_t autoRecDelay = 1;  // quarter beats
  int16_t crossfadeMode = 0;
};
