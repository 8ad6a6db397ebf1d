// Running the built modhost program as users do, and the sound and text
// files its tests read and write.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestPaths.h"

namespace modhostprogram {

struct Result {
  bool started = false;  // the shell could be started
  int status = -1;       // the exit status; -1 when it did not exit normally
  std::string output;    // standard output (and error, when redirected there)
};

std::string Quote(const std::string& arg);
// The modhost command line for `args`, every word quoted for the shell.
std::string ModhostCommand(const std::vector<std::string>& args);
// Runs `command` through the shell and reads what it writes.
Result Shell(const std::string& command);
// modhost with `args`, its standard error joined to the output.
Result Modhost(const std::vector<std::string>& args);

// modhost started with `args` beside the test, its output to `log`; its
// process id, or -1.
pid_t Start(const std::vector<std::string>& args, const std::string& log);
// Waits up to `seconds` for the process to end; its exit status (128 + N
// when signal N ended it), or -1 when it is still running.
int WaitForExit(pid_t pid, double seconds);

struct Sound {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
  float At(int64_t frame, int channel) const {
    return samples[static_cast<size_t>(frame * info.channels + channel)];
  }
};

bool ReadSound(const std::string& path, Sound& sound);
// A WAVE file of `channels` channels from interleaved samples, in the
// libsndfile subformat `subformat` (float unless given).
void WriteFloatWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
                   int subformat = SF_FORMAT_FLOAT);
std::string WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
// The files in `dir` and below, as paths relative to it.
std::vector<std::string> FilesIn(const std::string& dir);

inline const std::string kSifter = testpaths::Built("Sifter.sep");
inline const std::string kLoopcatch = testpaths::Built("Loopcatch.sep");

}  // namespace modhostprogram
