// Sifter: a grain-cloud effect module.
#pragma once

#include <cstdint>

#include "../se_sdk/SEModule_base.h"

class GrainModule : public SEModule_base {
 public:
  // Pin indices; Output (14) is self-duplicating, its copies follow it.
  enum Pin : int32_t {
    kPinInput = 0,
    kPinPitch = 1,
    kPinGrainSize = 2,
    kPinGrainRate = 3,
    kPinPitchVar = 4,
    kPinGrainSizeVar = 5,
    kPinGrainRateVar = 6,
    kPinPhaseShift = 7,
    kPinOnOff = 8,
    kPinEnvelopeType = 9,
    kPinLatencyFactor = 10,
    kPinLatencyOut = 11,
    kPinMaxBuffer = 12,
    kPinGrainPitch = 13,
    kPinOutput = 14,
    kPinCount = 15,
  };

  explicit GrainModule(HostCallback callback);
  ~GrainModule() override;

  void Open() override;
  void OnPinChange(SEPin* pin) override;
  bool GetModuleInfo(ModuleInfo* info) override;
  bool GetPinInfo(int32_t index, PinInfo* info) override;

 private:
  // Pin buffers (1.0 = 10 V; the millisecond pins read 1 V as 1 ms).
  float* input = nullptr;
  float* pitch = nullptr;
  float lastPitch = 5.0f;
  float* grainSize = nullptr;
  float* grainRate = nullptr;
  float lastRate = 0.0f;
  float* pitchVar = nullptr;
  float* grainSizeVar = nullptr;
  float* grainRateVar = nullptr;
  float* phaseShift = nullptr;
  float* latencyOut = nullptr;
  float maxBufferMs = 500.0f;  // ms
  int16_t onOff = 0;
  int16_t envelopeType = 1;
  int16_t latencyFactor = 0;
  int16_t grainPitch = 0;
};
