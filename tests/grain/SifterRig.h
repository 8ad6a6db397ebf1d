// Sifter.sep driven through the host layer: one instance with a chosen number
// of Output pins, pins by name, and blocks rendered from per-pin streams.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "../../grain/SifterPins.h"
#include "Instance.h"
#include "ModuleLibrary.h"

namespace sifter {

constexpr float kRate = 44100.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A sample value for frame t: spread over -0.5 … 0.5, different from its
// neighbours, the same in every build.
float Noise(int64_t t);

// The input delayed by `delay` frames, with the cleared ring (0.0) before the
// first input frame.
inline float Delayed(int64_t t, int64_t delay) { return t >= delay ? Noise(t - delay) : 0.0f; }

// Latency in pin units (1.0 = 10 ms) of a start distance in frames.
inline double LatencyUnits(int64_t back) { return static_cast<double>(back) / kRate * 100.0; }

// Values per frame for a streaming input pin.
using Stream = std::function<float(int64_t frame)>;

struct Take {
  std::vector<std::vector<float>> outputs;  // per Output pin, in pin order
  std::vector<float> latency;
};

class SifterRig {
 public:
  SifterRig(int32_t outputCount, int32_t framesPerBlock, float sampleRate = kRate);

  modhost::Instance& Host() { return instance; }

  // Defaults, then on, no envelope, 5 V Pitch, 20 ms size and rate, no
  // variation, and Input streaming.
  void Steady();
  // Makes `pin` a stream with these values from the next block on.
  void StreamPin(int32_t pin, Stream values);
  // Renders `frames` frames in blocks and appends every output to `take`.
  void Render(int64_t frames, Take& take);

 private:
  modhost::ModuleLibrary library;
  modhost::Instance instance;
  int32_t outputs;
  int32_t blockSize;
  std::map<int32_t, Stream> streams;
};

}  // namespace sifter
