/*
 * Drives one module instance block by block and collects what it puts out. Streams registered per
 * pin are functions of the absolute frame, so the signal doesn't depend on how the frames are
 * split into blocks. Steady must run before Render for the usual running setup, since the
 * constructor only opens the instance.
 */
#include "SifterRig.h"

#include <algorithm>

#include "TestPaths.h"

namespace sifter {

float Noise(int64_t t) {
  uint32_t h = static_cast<uint32_t>(t) * 2654435761u + 0x9E3779B9u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  // The top 24 bits convert to float exactly, so results run from -0.5 to just below 0.5.
  return static_cast<float>(h >> 8) / 16777216.0f - 0.5f;
}

namespace {

modhost::InstanceSetup Setup(float sampleRate, int32_t blockSize, int32_t outputs) {
  modhost::InstanceSetup setup;
  setup.sampleRate = sampleRate;
  setup.blockSize = blockSize;
  setup.extraCopies = outputs - 1;
  return setup;
}

}  // namespace

SifterRig::SifterRig(int32_t outputCount, int32_t framesPerBlock, float sampleRate)
    : library(testpaths::Built("Sifter.sep")),
      instance(library, Setup(sampleRate, framesPerBlock, outputCount)),
      outputs(outputCount),
      blockSize(framesPerBlock) {
  instance.Open();
}

void SifterRig::Steady() {
  instance.SendDefaults();
  instance.SetEnum(kOnOff, 1);
  instance.SetEnum(kEnvelopeType, 0);
  instance.SetAudio(kPitch, 0.5f);
  instance.SetAudio(kGrainSize, 2.0f);
  instance.SetAudio(kGrainRate, 2.0f);
  StreamPin(kInput, Noise);
}

void SifterRig::StreamPin(int32_t pin, Stream values) {
  instance.SetStream(pin);
  // Entries are replaced but never removed: Render keeps filling this pin's buffer even after a
  // later SetAudio on it.
  streams[pin] = std::move(values);
}

void SifterRig::Render(int64_t frames, Take& take) {
  take.outputs.resize(static_cast<size_t>(outputs));
  while (frames > 0) {
    // The last block may be short: 100 frames at block size 64 run as 64 and 36.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, blockSize));
    const int64_t t0 = instance.Clock();
    for (auto& [pin, values] : streams) {
      float* buffer = instance.Buffer(pin);
      for (int32_t i = 0; i < n; ++i) buffer[i] = values(t0 + i);
    }
    instance.Process(n);
    for (int32_t o = 0; o < outputs; ++o) {
      const float* out = instance.Buffer(kOutput + o);
      take.outputs[static_cast<size_t>(o)].insert(take.outputs[static_cast<size_t>(o)].end(), out, out + n);
    }
    const float* latency = instance.Buffer(kLatency);
    take.latency.insert(take.latency.end(), latency, latency + n);
    frames -= n;
  }
}

}  // namespace sifter
