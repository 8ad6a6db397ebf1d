// A module built into the test program that records what the frame does to
// it: the stretches it is asked to process, the pin changes it sees and the
// description requests it answers.
#pragma once

#include <cstdint>
#include <vector>

#include "SEModule_base.h"

struct ProbeLog {
  struct Stretch {
    int32_t offset;
    int32_t frames;
    uint32_t clock;
  };
  struct Change {
    int32_t index;
    int32_t statusInside;  // Status() inside OnPinChange
    uint32_t clock;
  };
  std::vector<Stretch> stretches;
  std::vector<Change> changes;
  std::vector<int32_t> described;  // indices asked for by the frame's Open
  std::vector<SEPin*> changedPins;
  bool destroyed = false;
  // MXCSR as the module's Open and its last processed stretch found it.
  uint32_t openMxcsr = 0;
  uint32_t processMxcsr = 0;
};

struct ProbeConfig {
  bool describeNothing = false;  // GetPinInfo answers false for every index
};

// Set before `main` creates a probe; the test reads the log afterwards.
extern ProbeLog probeLog;
extern ProbeConfig probeConfig;

class ProbeModule : public SEModule_base {
 public:
  enum Pin : int32_t { kEnum, kBool, kFloat, kAudio, kText, kOut, kPinCount };

  explicit ProbeModule(HostCallback callback);
  ~ProbeModule() override;
  void Open() override;
  void OnPinChange(SEPin* pin) override;
  bool GetModuleInfo(ModuleInfo* info) override;
  bool GetPinInfo(int32_t index, PinInfo* info) override;
  void Capture(int32_t bufferOffset, int32_t sampleFrames);

  int16_t enumVar = 7;
  uint8_t boolVar = 7;
  float floatVar = 7.0f;
  float* audioVar = nullptr;
  char* textVar = nullptr;
  bool inOpen = false;
};

extern "C" HostRecord* ProbeMain(HostCallback callback);
