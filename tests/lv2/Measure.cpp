/*
 * Drives a hosted plugin run by run and measures what it puts out. Play fills the audio inputs,
 * runs the plugin and gathers one output, RecordTake uses it to leave a take in the plugin, and
 * Frequency and Rms work on samples so gathered. The caller's clock carries the sine's phase
 * across runs and calls, so resetting it between two calls makes the sine jump.
 */
#include "Measure.h"

#include <cmath>

namespace lv2test {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRecordRun = 512;  // frames
}  // namespace

double Frequency(const std::vector<float>& x, double rate) {
  int64_t first = -1;
  int64_t last = -1;
  int64_t count = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      if (first < 0) first = static_cast<int64_t>(i);
      last = static_cast<int64_t>(i);
      ++count;
    }
  }
  // n crossings enclose n - 1 periods: at 48000 Hz, crossings at 100, 200 and 300 give 2 * 48000 /
  // 200 = 480 Hz. Fewer than two enclose none and answer 0.
  return count > 1 ? static_cast<double>(count - 1) * rate / static_cast<double>(last - first) : 0.0;
}

double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

float Sine(double hz, double rate, int64_t frame) {
  return static_cast<float>(0.5 * std::sin(2.0 * kPi * hz * static_cast<double>(frame) / rate));
}

std::vector<float> Play(HostedPlugin& plugin, int32_t runs, uint32_t frames, double hz, int64_t& clock,
                        const std::string& output, double rate) {
  std::vector<float> out;
  for (int32_t r = 0; r < runs; ++r) {
    for (uint32_t p = 0; p < plugin.PortCount(); ++p) {
      if (!plugin.IsAudio(p) || !plugin.IsInput(p)) continue;
      for (uint32_t i = 0; i < frames; ++i) plugin.Data(p)[i] = hz > 0.0 ? Sine(hz, rate, clock + i) : 0.0f;
    }
    plugin.Run(frames);
    clock += frames;
    if (!output.empty()) {
      const float* data = plugin.Data(plugin.Index(output));
      out.insert(out.end(), data, data + frames);
    }
  }
  return out;
}

void RecordTake(HostedPlugin& plugin, double seconds, double hz, double rate) {
  int64_t clock = 0;
  plugin.Control("autorec") = 0;
  plugin.Control("record") = 1;
  // Only whole runs are recorded: 1 s at 48000 Hz is 93.75 runs, cut to 93, or 47616 frames.
  Play(plugin, static_cast<int32_t>(seconds * rate / kRecordRun), kRecordRun, hz, clock, "", rate);
  plugin.Control("record") = 0;
  Play(plugin, 1, kRecordRun, 0.0, clock, "", rate);
}

}  // namespace lv2test
