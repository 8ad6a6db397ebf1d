// libFuzzer target for Wavefile's parsing: any bytes as a sample file's
// image, parsed and decoded into buffers of a fixed and of an input-chosen
// size. Traps when a decode stores more frames than there is room for or
// touches entries beyond the frames it reports.
#include <cstdint>
#include <vector>

#include "sampler/ByteSource.h"
#include "sampler/Wavefile.h"

namespace {

constexpr int kFixedFrames = 4096;
constexpr float kUntouched = 7.0f;  // no 16-bit sample reads as this

void ReadInto(const uint8_t* data, std::size_t size, int maxFrames) {
  ByteSource source(data, size);
  Wavefile wave;
  if (wave.Parse(source) != WaveResult::Ok) return;
  // Exactly maxFrames entries (one when there is no room), so AddressSanitizer
  // sees any store past them.
  const std::size_t room = maxFrames > 0 ? static_cast<std::size_t>(maxFrames) : 1;
  std::vector<float> left(room, kUntouched);
  std::vector<float> right(room, kUntouched);
  const int frames = wave.Decode(source, left.data(), right.data(), maxFrames);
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
  ReadInto(data, size, kFixedFrames);
  // -8 to 247 frames: no room, a few frames, and cuts in the middle of the data.
  ReadInto(data, size, size > 0 ? static_cast<int>(data[0]) - 8 : 0);
  return 0;
}
