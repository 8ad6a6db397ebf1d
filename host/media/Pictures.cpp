/*
 * Names, draws and reports the two pictures of a sound file. The waveform comes from samples
 * already gathered in memory, the spectrogram from the audio file itself, which must therefore be
 * complete on disk.
 */
#include "Pictures.h"

#include <filesystem>

namespace modhost {

std::string Pictures::WaveformPath(const std::string& audioPath) { return audioPath + ".waveform.png"; }

std::string Pictures::SpectrogramPath(const std::string& audioPath) { return audioPath + ".spectrogram.png"; }

void Pictures::Draw(const std::string& audioPath, const Waveform& waveform,
                    const std::vector<std::string>& channelNames, double rate,
                    const SpectrogramOptions& options, std::ostream& report) {
  ChartLabels labels;
  labels.title = std::filesystem::path(audioPath).filename().string();
  // Channels L and R of take.wav give the title "take.wav: L, R"; without channels the file name
  // stands alone.
  for (size_t c = 0; c < channelNames.size(); ++c) labels.title += (c == 0 ? ": " : ", ") + channelNames[c];
  labels.channels = channelNames;
  labels.rate = rate;
  const std::string wave = WaveformPath(audioPath);
  report << "  waveform:    " << (waveform.WritePng(wave, labels) ? wave : "cannot write " + wave) << "\n";
  const std::string spectrogram = SpectrogramPath(audioPath);
  std::string problem;
  // Tried even when the waveform could not be written, as each picture fails on its own.
  if (Spectrogram::Draw(audioPath, spectrogram, labels, options, problem)) {
    report << "  spectrogram: " << spectrogram << "\n";
  } else {
    report << "  spectrogram: none (" << problem << ")\n";
  }
}

}  // namespace modhost
