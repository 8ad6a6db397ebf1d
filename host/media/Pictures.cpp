#include "Pictures.h"

#include "ExternalProgram.h"

namespace modhost {

namespace {

std::string Stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Exit status of a shell that could not find the program; posix_spawnp may
// report a missing program this way too.
constexpr int kShellNotFound = 127;

}  // namespace

std::string Pictures::WaveformPath(const std::string& audioPath) { return Stem(audioPath) + ".waveform.png"; }

std::string Pictures::SpectrogramPath(const std::string& audioPath) {
  return Stem(audioPath) + ".spectrogram.png";
}

bool Pictures::WriteSpectrogram(const std::string& audioPath, const std::string& pngPath,
                                std::string& problem) {
  const int status = ExternalProgram::Run(
      {"sox", "-V1", audioPath, "-n", "spectrogram", "-t", BaseName(Stem(audioPath)), "-o", pngPath});
  if (status == 0) return true;
  if (status == ExternalProgram::kNotFound || status == kShellNotFound) {
    problem = "sox is not installed (scripts/bootstrap installs it)";
  } else {
    problem = "sox failed with status " + std::to_string(status);
  }
  return false;
}

}  // namespace modhost
