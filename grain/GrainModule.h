// Sifter: a grain-cloud effect module.
#pragma once

#include <cstdint>
#include <memory>

#include "../se_sdk/SEModule_base.h"
#include "Grain.h"
#include "GrainCloud.h"

class GrainModule : public SEModule_base {
 public:
  explicit GrainModule(HostCallback callback);
  ~GrainModule() override;

  void Open() override;
  void OnPinChange(SEPin* pin) override;
  bool GetModuleInfo(ModuleInfo* info) override;
  bool GetPinInfo(int32_t index, PinInfo* info) override;

 private:
  // [audio] Block routines (ProcessFunction).
  void ProcessFixed(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessVariable(int32_t bufferOffset, int32_t sampleFrames);
  void ProcessToSleep(int32_t bufferOffset, int32_t sampleFrames);
  template <bool kVariable>
  void Run(int32_t bufferOffset, int32_t sampleFrames);
  template <bool kVariable>
  void RunStretch(int32_t s0, int32_t n);
  // Writes 0.0 to every Output buffer over the stretch.
  void Silence(int32_t bufferOffset, int32_t sampleFrames);

  // [owner] Sizing, at open and from pin-change handling on the audio thread.
  void ResizeRing();
  void BuildVoices();
  // Whether the grain routines can run: ring, ratio table and every pin
  // buffer present. The buffer addresses are in place before open.
  bool Ready() const;

  // Pin buffers (1.0 = 10 V; the millisecond pins read 1 V as 1 ms).
  float* input = nullptr;
  float* pitch = nullptr;
  float* grainSize = nullptr;
  float* grainRate = nullptr;
  float* pitchVar = nullptr;
  float* grainSizeVar = nullptr;
  float* grainRateVar = nullptr;
  float* phaseShift = nullptr;
  float* latencyOut = nullptr;
  float maxBufferMs = 500.0f;   // ms
  float* ring = nullptr;        // recorded input, ringSize samples
  float* ratioTable = nullptr;  // kRatioEntries speed ratios, 1/32 at 0 V to 32 at 10 V
  int16_t onOff = 0;
  int32_t ringMask = 4095;
  int32_t writeIndex = 0;      // ring slot for the next input sample
  int32_t ringSize = 4096;     // samples, a power of two
  int32_t sleepCountdown = 0;  // samples before ProcessToSleep asks for sleep
  int16_t envelopeType = 1;
  int16_t latencyFactor = 0;
  int16_t grainPitch = 0;
  int32_t numVoices = 1;
  // The grain clock, its draws and its state (Grain Rate, Pitch, counter,
  // jitter, the voice in turn, the latency), fed the pin buffers per stretch.
  GrainCloud cloud;
  std::unique_ptr<Grain[]> voices;  // numVoices voices bound to the current ring, or none
  int32_t numOutputs = 0;
  float** outputBuffers = nullptr;  // the Output pins' buffers, in pin order
  bool ready = false;               // Ready(), kept by Open and OnPinChange for the block routines
};
