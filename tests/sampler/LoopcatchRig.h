// Drives one Loopcatch instance as the host would, with every audio input
// streamed: the test sets each input's value (host scale, 1.0 = 10 V) or a
// per-frame signal, runs blocks, and reads every output frame back.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "../../sampler/LoopcatchPins.h"
#include "Instance.h"
#include "ModuleLibrary.h"
#include "TestPaths.h"

namespace loopcatch {

constexpr int32_t kAudioInputs[] = {kPinInputL,     kPinInputR,    kPinPitch,    kPinGate,    kPinRecord,
                                    kPinStartPoint, kPinLoopPoint, kPinEndPoint, kPinReadPos, kPinCrossfade};
constexpr int32_t kOutputs[] = {kPinOutputL, kPinOutputR, kPinSync, kPinReadPosOut, kPinSamplesOut};

// A signal by absolute frame number (sample clock).
using Signal = std::function<float(uint32_t frame)>;

// An instance setup with `block` frames per block and the other defaults.
inline modhost::InstanceSetup Blocks(int32_t block = 64) {
  modhost::InstanceSetup setup;
  setup.blockSize = block;
  return setup;
}

class Rig {
 public:
  // Opens an instance of `library` with the pin defaults sent and every audio
  // input streaming; `stereoInput` connects "R Input" before the open.
  Rig(modhost::ModuleLibrary& library, bool stereoInput = false, modhost::InstanceSetup setup = {},
      bool open = true)
      : instance(std::make_unique<modhost::Instance>(library, setup)),
        stereo(stereoInput),
        block(setup.blockSize) {
    for (int32_t pin : kOutputs) out[pin];
    if (open) Open();
  }

  void Open() {
    if (stereo) instance->SetConnected(kPinInputR, true);
    instance->Open();
    instance->SendDefaults();
    for (int32_t pin : kAudioInputs) instance->SetStream(pin);
    // The defaults in the host scale.
    value[kPinPitch] = 0.5f;
    value[kPinLoopPoint] = 0.2f;
    value[kPinEndPoint] = 1.0f;
    value[kPinReadPos] = 0.5f;
    value[kPinCrossfade] = 0.2f;
  }

  modhost::Instance& Host() { return *instance; }

  // A constant from the next block on, in volts.
  void Volts(int32_t pin, float volts) { Set(pin, volts * 0.1f); }
  // A constant from the next block on, in the host scale.
  // A host resumes an instance that asked to sleep when an input changes.
  void Set(int32_t pin, float level) {
    signal.erase(pin);
    value[pin] = level;
    if (instance->Asleep()) instance->Wake();
  }
  void Feed(int32_t pin, Signal source) {
    signal[pin] = std::move(source);
    if (instance->Asleep()) instance->Wake();
  }
  void Enum(int32_t pin, int32_t item) { instance->SetEnum(pin, item); }
  void Float(int32_t pin, float number) { instance->SetFloat(pin, number); }

  // Runs `frames` frames in blocks of at most `blockFrames` frames (default:
  // the instance's block size) and keeps every output frame.
  void Run(int64_t frames, int32_t blockFrames = 0) {
    const int32_t size = blockFrames > 0 ? blockFrames : block;
    while (frames > 0) {
      const int32_t n = frames < size ? static_cast<int32_t>(frames) : size;
      Block(n);
      frames -= n;
    }
  }

  // Fills the outputs with NaN before every block, so frames the module did
  // not write (asleep) read back as NaN.
  void Poison(bool on) { poison = on; }

  void Block(int32_t n) {
    const uint32_t clock = instance->Clock();
    if (poison) {
      for (int32_t pin : kOutputs) {
        float* b = instance->Buffer(pin);
        for (int32_t i = 0; i < n; ++i) b[i] = std::numeric_limits<float>::quiet_NaN();
      }
    }
    for (int32_t pin : kAudioInputs) {
      float* b = instance->Buffer(pin);
      auto s = signal.find(pin);
      for (int32_t i = 0; i < n; ++i) {
        b[i] = s != signal.end() ? s->second(clock + static_cast<uint32_t>(i)) : value[pin];
      }
    }
    instance->Process(n);
    for (int32_t pin : kOutputs) {
      const float* b = instance->Buffer(pin);
      out[pin].insert(out[pin].end(), b, b + n);
    }
  }

  // Every output frame so far, by frame number since the open.
  const std::vector<float>& Out(int32_t pin) { return out[pin]; }
  float Out(int32_t pin, int64_t frame) { return out[pin].at(static_cast<size_t>(frame)); }
  int64_t Frames() const { return static_cast<int64_t>(out.at(kPinOutputL).size()); }
  uint32_t Clock() const { return instance->Clock(); }

 private:
  std::unique_ptr<modhost::Instance> instance;
  bool stereo;
  int32_t block;
  bool poison = false;
  std::map<int32_t, float> value;
  std::map<int32_t, Signal> signal;
  std::map<int32_t, std::vector<float>> out;
};

// Runs instances of one library block by block in the order given, as a host
// runs an owner and its followers in one cycle.
inline void Lockstep(std::initializer_list<Rig*> rigs, int64_t frames, int32_t block = 64) {
  while (frames > 0) {
    const int32_t n = frames < block ? static_cast<int32_t>(frames) : block;
    for (Rig* rig : rigs) rig->Block(n);
    frames -= n;
  }
}

// Records a take with AutoRec Off on `rig`: `margin` frames first, then
// "Record" held for `frames` frames of `left` (and of `right` on "R Input",
// when given), each counted from the take's first frame; then "Record" is
// released with the inputs silent, and nothing more runs. `run(n)` runs n
// frames of `rig` and of any instances that run beside it.
inline void HoldRecord(const std::function<void(int64_t)>& run, Rig& rig, int32_t margin, int64_t frames,
                       const Signal& left, const Signal& right = {}) {
  rig.Enum(kPinAutoRec, 0);
  run(margin);
  const uint32_t first = rig.Clock();
  rig.Feed(kPinInputL, [left, first](uint32_t t) { return left(t - first); });
  if (right) rig.Feed(kPinInputR, [right, first](uint32_t t) { return right(t - first); });
  rig.Set(kPinRecord, 1.0f);
  run(frames);
  rig.Set(kPinRecord, 0.0f);
  rig.Set(kPinInputL, 0.0f);
  if (right) rig.Set(kPinInputR, 0.0f);
}

// HoldRecord on `rig` alone, then `margin` frames more with "Record" low.
inline void RecordTake(Rig& rig, int64_t frames, const Signal& left, int32_t margin = 64,
                       const Signal& right = {}) {
  HoldRecord([&rig](int64_t n) { rig.Run(n); }, rig, margin, frames, left, right);
  rig.Run(margin);
}

}  // namespace loopcatch
