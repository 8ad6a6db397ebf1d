// libFuzzer target for Wavefile's reader: any bytes as a sample file, read
// into buffers of a fixed and of an input-chosen size. Traps when a read
// stores more frames than there is room for or touches entries beyond the
// frames it reports.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "sampler/Wavefile.h"

namespace {

constexpr int kFixedFrames = 4096;
constexpr float kUntouched = 7.0f;  // no 16-bit sample reads as this

// One file per fuzzing process, in FUZZ_TMPDIR (default /tmp).
const std::string& InputPath() {
  static const std::string path = [] {
    const char* folder = std::getenv("FUZZ_TMPDIR");
    return std::string(folder != nullptr ? folder : "/tmp") + "/wavefile_fuzz_" + std::to_string(getpid()) +
           ".wav";
  }();
  return path;
}

void RemoveInput() { std::remove(InputPath().c_str()); }

void ReadInto(const char* path, int maxFrames) {
  Wavefile wave;
  if (wave.OpenRead(path) != WaveResult::Ok) return;
  // Exactly maxFrames entries (one when there is no room), so AddressSanitizer
  // sees any store past them.
  const std::size_t room = maxFrames > 0 ? static_cast<std::size_t>(maxFrames) : 1;
  std::vector<float> left(room, kUntouched);
  std::vector<float> right(room, kUntouched);
  const int frames = wave.ReadFrames(left.data(), right.data(), maxFrames);
  if (frames < 0 || frames > (maxFrames > 0 ? maxFrames : 0)) __builtin_trap();
  for (std::size_t k = static_cast<std::size_t>(frames); k < room; ++k) {
    if (left[k] != kUntouched || right[k] != kUntouched) __builtin_trap();
  }
  for (int k = 0; k < frames; ++k) {
    if (!(left[k] >= -1.0f && left[k] < 1.0f && right[k] >= -1.0f && right[k] < 1.0f)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool cleanup = std::atexit(RemoveInput) == 0;
  (void)cleanup;
  const char* path = InputPath().c_str();
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return 0;

  ReadInto(path, kFixedFrames);
  // -8 to 247 frames: no room, a few frames, and cuts in the middle of the data.
  ReadInto(path, size > 0 ? static_cast<int>(data[0]) - 8 : 0);
  return 0;
}
