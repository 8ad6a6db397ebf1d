// A storm of "Reload"s on one Loopcatch owner, driven through the host layer
// as fast as it renders: a file is loaded, then "Reload" is pressed COUNT
// times SPACING frames apart, and the program waits for the file to be taken
// up after the last one. It prints the most threads the process had at once
// and its peak resident memory (Linux: /proc/self/status, VmHWM).
//
//   reload_storm [LIBRARY] [MAX_SAMPLE_MS] [SPACING] [COUNT]
//
// defaults: the build's Loopcatch.sep, 15000 ms, 64 frames, 2000 reloads.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../sampler/LoopcatchPins.h"
#include "Instance.h"
#include "ModuleLibrary.h"

namespace {

constexpr int32_t kFrames = 44100;  // the file: 1 s, one channel, 16 bits

size_t Threads() {
  size_t n = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++n;
  }
  return n;
}

// Peak resident memory in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void Put16(std::ofstream& out, uint16_t v) {
  out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8));
}
void Put32(std::ofstream& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

void WriteFile(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  Put32(out, 36 + 2 * kFrames);
  out.write("WAVEfmt ", 8);
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, 44100);
  Put32(out, 2 * 44100);
  Put16(out, 2);
  Put16(out, 16);
  out.write("data", 4);
  Put32(out, 2 * kFrames);
  for (int32_t n = 0; n < kFrames; ++n) Put16(out, static_cast<uint16_t>(n % 100 < 50 ? 8192 : -8192));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string library = argc > 1 ? argv[1] : std::string(KESTROW_BUILD_DIR) + "/Loopcatch.sep";
  const float maxMs = argc > 2 ? std::strtof(argv[2], nullptr) : 15000.0f;
  const int32_t spacing = argc > 3 ? std::atoi(argv[3]) : 64;
  const int32_t count = argc > 4 ? std::atoi(argv[4]) : 2000;
  if (spacing < 2 || count < 1) {
    std::fprintf(stderr, "reload_storm: SPACING of 2 frames or more, COUNT of 1 or more\n");
    return 2;
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("loopcatch_reload_storm_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  WriteFile(folder / "storm.wav");

  modhost::ModuleLibrary module(library);
  size_t threadsBefore = 0;
  size_t threadsMost = 0;
  double storm = 0.0;
  modhost::InstanceSetup setup;
  setup.blockSize = spacing / 2;
  setup.fileFolder = folder.string();
  {
    modhost::Instance host(module, setup);
    host.Open();
    host.SendDefaults();
    host.SetFloat(loopcatch::kPinMaxSampleMs, maxMs);
    host.SetText(loopcatch::kPinFileName, "storm.wav");
    host.Process(setup.blockSize);
    threadsBefore = Threads();
    threadsMost = threadsBefore;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < count; ++i) {
      host.SetEnum(loopcatch::kPinReload, 1);
      host.Process(setup.blockSize);
      host.SetEnum(loopcatch::kPinReload, 0);
      host.Process(setup.blockSize);
      const size_t now = Threads();
      if (now > threadsMost) threadsMost = now;
    }
    storm = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }  // the instance closes once its file work is done
  std::printf(
      "%d reloads %d frames apart, %.0f ms buffers: %.2f s, threads %zu before, at most %zu; peak RSS %.1f "
      "MiB\n",
      count, spacing, maxMs, storm, threadsBefore, threadsMost, PeakKiB() / 1024.0);
  std::filesystem::remove_all(folder);
  return 0;
}
