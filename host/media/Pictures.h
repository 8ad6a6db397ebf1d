// The two pictures beside every sound file modhost writes: "NAME.waveform.png"
// (drawn by Waveform) and "NAME.spectrogram.png" (drawn by sox).
#pragma once

#include <string>

namespace modhost {

class Pictures {
 public:
  // "dir/take.wav" gives "dir/take.waveform.png".
  static std::string WaveformPath(const std::string& audioPath);
  static std::string SpectrogramPath(const std::string& audioPath);
  // Runs `sox AUDIO -n spectrogram -t TITLE -o PNG`; on failure returns false
  // and says why in `problem`.
  static bool WriteSpectrogram(const std::string& audioPath, const std::string& pngPath,
                               std::string& problem);
};

}  // namespace modhost
