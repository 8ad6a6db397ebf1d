// The spectrogram of a sound file written: per pixel column and channel the
// level of every frequency row in dBFS (a full-scale sine is 0 dB), over a
// linear or a logarithmic frequency axis, one lane per channel, in the same
// frame as the waveform (Chart), with a colour legend in the title band.
#pragma once

#include <cstdint>
#include <string>

#include "Chart.h"

namespace modhost {

struct SpectrogramOptions {
  double rangeDb = 120.0;     // the darkest colour lies this far below 0 dBFS
  double lowestHz = -1.0;     // below 0: 0 Hz, or 20 Hz on a log axis
  double highestHz = 0.0;     // 0 or beyond half the rate: half the rate
  bool logFrequency = false;  // octaves evenly spaced, for musical material
  static constexpr double kLogLowestHz = 20.0;
};

class Spectrogram {
 public:
  static constexpr int32_t kLaneHeight = 128;  // pixels per channel

  // Reads `audioPath` and draws it into `pngPath`; on failure returns false
  // and says why in `problem`.
  static bool Draw(const std::string& audioPath, const std::string& pngPath, const ChartLabels& labels,
                   const SpectrogramOptions& options, std::string& problem);
};

}  // namespace modhost
