// The two pictures beside every sound file modhost writes, named after the
// whole file name so that "out.wav" and "out.flac" keep theirs apart:
// "NAME.waveform.png" (Waveform) and "NAME.spectrogram.png" (Spectrogram).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Spectrogram.h"
#include "Waveform.h"

namespace modhost {

struct PictureOptions {
  bool draw = true;  // false: no pictures at all
  SpectrogramOptions spectrogram;
};

class Pictures {
 public:
  // "dir/take.wav" gives "dir/take.wav.waveform.png".
  static std::string WaveformPath(const std::string& audioPath);
  static std::string SpectrogramPath(const std::string& audioPath);
  // Draws both pictures of the finished file `audioPath` (whose samples
  // `waveform` has seen, with a name per channel) and reports each on a
  // line of `report`: its path, or why it was not drawn.
  static void Draw(const std::string& audioPath, const Waveform& waveform,
                   const std::vector<std::string>& channelNames, double rate,
                   const SpectrogramOptions& options, std::ostream& report);
};

}  // namespace modhost
