#include "Pictures.h"

#include <filesystem>

#include "ExternalProgram.h"

namespace modhost {

namespace {

// The path without its extension: "out/take.wav" gives "out/take".
std::string Stem(const std::string& path) { return std::filesystem::path(path).replace_extension().string(); }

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
  const int status = ExternalProgram::Run({"sox", "-V1", audioPath, "-n", "spectrogram", "-t",
                                           std::filesystem::path(audioPath).stem().string(), "-o", pngPath});
  if (status == 0) return true;
  if (status == ExternalProgram::kNotFound || status == kShellNotFound) {
    problem = "sox is not installed (scripts/bootstrap installs it)";
  } else {
    problem = "sox failed with status " + std::to_string(status);
  }
  return false;
}

}  // namespace modhost
