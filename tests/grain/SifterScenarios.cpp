// Fixed Sifter scenarios whose every output sample (raw float32, little
// endian) goes to the file named by the one argument, for comparison across
// builds. No random variation: the generator is seeded from the clock at open.
#include <cstdio>
#include <vector>

#include "SifterRig.h"

namespace {

using sifter::SifterRig;
using sifter::Take;

struct Scenario {
  int32_t outputs;
  int32_t blockSize;
  int32_t grainPitch;
  int32_t envelopeType;
  int32_t latencyFactor;
  float maxBufferMs;
  int64_t frames;
};

// A triangle from centre - depth to centre + depth with the given period in
// frames. Only basic arithmetic, which rounds alike in every build (a library
// sine need not).
float Lfo(int64_t t, int64_t period, double centre, double depth) {
  const double phase = static_cast<double>(t % period) / static_cast<double>(period);
  const double tri = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
  return static_cast<float>(centre + depth * tri);
}

Take Render(const Scenario& s) {
  SifterRig rig(s.outputs, s.blockSize);
  rig.Steady();
  rig.Host().SetEnum(sifter::kGrainPitch, s.grainPitch);
  rig.Host().SetEnum(sifter::kEnvelopeType, s.envelopeType);
  rig.Host().SetEnum(sifter::kLatencyFactor, s.latencyFactor);
  rig.Host().SetFloat(sifter::kMaxBuffer, s.maxBufferMs);
  rig.StreamPin(sifter::kInput, [](int64_t t) { return Lfo(t, 201, 0.0, 0.4) + 0.1f * sifter::Noise(t); });
  rig.StreamPin(sifter::kPitch, [](int64_t t) { return Lfo(t, 63000, 0.5, 0.12); });
  rig.StreamPin(sifter::kGrainSize, [](int64_t t) { return Lfo(t, 147000, 4.0, 3.0); });
  rig.StreamPin(sifter::kGrainRate, [](int64_t t) { return Lfo(t, 220500, 2.5, 1.5); });
  rig.StreamPin(sifter::kPhaseShift, [](int64_t t) { return Lfo(t, 33900, 0.5, 0.5); });
  Take take;
  rig.Render(s.frames / 2, take);
  // Halfway: other settings and a pitch far outside 0 to 10 V.
  rig.Host().SetEnum(sifter::kEnvelopeType, (s.envelopeType + 1) % 4);
  rig.StreamPin(sifter::kPitch, [](int64_t t) { return Lfo(t, 22050, 0.5, 0.8); });
  rig.Render(s.frames - s.frames / 2, take);
  return take;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  const Scenario scenarios[] = {
      {1, 64, 0, 1, 0, 500.0f, 44100},
      {4, 512, 1, 2, 3, 1000.0f, 44100},
      {4, 37, 0, 3, 0, 300.0f, 30000},
      {3, 256, 1, 0, 8, 2000.0f, 30000},
  };
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (const Scenario& s : scenarios) {
    const Take take = Render(s);
    for (const std::vector<float>& out : take.outputs) {
      std::fwrite(out.data(), sizeof(float), out.size(), file);
    }
    std::fwrite(take.latency.data(), sizeof(float), take.latency.size(), file);
  }
  return std::fclose(file) == 0 ? 0 : 1;
}
