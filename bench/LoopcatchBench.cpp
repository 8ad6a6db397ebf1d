// Cost per frame of Loopcatch's block routines, driven through the host
// layer: steady loops (from 16 to 4096 frames per block, and a stereo loop
// with its crossfade, alone and as 100 instances), full loops with a moving
// "Pitch/Speed", recording and the asleep scan; and, for comparison, a bare
// loop that only reads and interpolates a buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "../sampler/LoopcatchPins.h"
#include "Instance.h"
#include "LoopcatchInput.h"
#include "ModuleLibrary.h"

namespace loopcatch {
namespace {

std::string LibraryPath() { return std::string(KESTROW_BUILD_DIR) + "/Loopcatch.sep"; }

// A sawtooth of 3 V (0.3) at `hz`, rising from -0.3 over each period.
float Saw(int64_t n, int64_t hz) { return 0.3f * (static_cast<float>(n * hz % 44100) / 22050.0f - 1.0f); }
float SawLeft(int64_t n) { return Saw(n, 220); }
float SawRight(int64_t n) { return Saw(n, 330); }
float Negated(int64_t n) { return -Square(n); }

// An opened instance of the library (the first one opened owns the
// recording, the others follow it), in the state a benchmark asks for.
class Bench {
 public:
  Bench(int32_t blockFrames, bool stereo)
      : Bench(std::make_shared<modhost::ModuleLibrary>(LibraryPath()), blockFrames, stereo) {}
  Bench(std::shared_ptr<modhost::ModuleLibrary> shared, int32_t blockFrames, bool stereo)
      : library(std::move(shared)) {
    modhost::InstanceSetup setup;
    setup.blockSize = blockFrames;
    host = std::make_unique<modhost::Instance>(*library, setup);
    block = blockFrames;
    if (stereo) host->SetConnected(kPinInputR, true);
    host->Open();
    host->SendDefaults();
    host->SetEnum(kPinAutoRec, 0);
    host->SetFloat(kPinMaxSampleMs, 60000.0f);
    host->SetStream(kPinInputL);
    host->SetStream(kPinInputR);
    host->SetStream(kPinPitch);
    Fill(kPinPitch, 0.5f);
    Run(1);
  }

  // A take of `frames` frames (the square wave and its negation unless told).
  void Take(int64_t frames, float (*left)(int64_t) = Square, float (*right)(int64_t) = Negated) {
    host->SetAudio(kPinRecord, 1.0f);
    for (int64_t done = 0; done < frames; done += block) {
      float* l = host->Buffer(kPinInputL);
      float* r = host->Buffer(kPinInputR);
      for (int32_t i = 0; i < block; ++i) {
        l[i] = left(done + i);
        r[i] = right(done + i);
      }
      host->Process(block);
    }
    Fill(kPinInputL, 0.0f);
    Fill(kPinInputR, 0.0f);
    host->SetAudio(kPinRecord, 0.0f);
    Run(2);
  }

  // A take of 4 s playing: the gate open and four blocks run.
  void PlayTake() {
    Take(4 * 44100);
    Play();
  }

  void Play() {
    host->SetAudio(kPinGate, 1.0f);
    Run(4);
  }

  // Set as the stereo loop job is: Loop On, "Loop Point" 0.1 V, "Crossfade"
  // 0.5 V (Relative), "Max Sample ms" 15000, "Release ms" 100.
  void LoopJobSettings() {
    host->SetFloat(kPinMaxSampleMs, 15000.0f);
    host->SetFloat(kPinReleaseMs, 100.0f);
    host->SetEnum(kPinLoop, 1);
    host->SetAudio(kPinLoopPoint, 0.01f);
    host->SetAudio(kPinCrossfade, 0.05f);
    Run(1);
  }

  void Fill(int32_t pin, float value) {
    float* b = host->Buffer(pin);
    for (int32_t i = 0; i < block; ++i) b[i] = value;
  }

  void Run(int32_t blocks) {
    for (int32_t b = 0; b < blocks; ++b) host->Process(block);
  }

  // One block through the process entry alone: the module's work only.
  void Block() {
    host->ProcessRaw(0, block);
    host->SetClock(host->Clock() + static_cast<uint32_t>(block));
  }

  modhost::Instance& Host() { return *host; }
  int32_t BlockFrames() const { return block; }

 private:
  std::shared_ptr<modhost::ModuleLibrary> library;
  std::unique_ptr<modhost::Instance> host;
  int32_t block = 64;
};

void Report(benchmark::State& state, int32_t block) {
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(block),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Measure(benchmark::State& state, Bench& bench) {
  int64_t n = 0;
  for (auto _ : state) {
    bench.Block();
    // Sync pulses are announced to the host, which keeps a history.
    if (++n % 4096 == 0) bench.Host().ClearStatusHistory();
  }
  Report(state, bench.BlockFrames());
}

void BM_Steady(benchmark::State& state) {
  Bench bench(static_cast<int32_t>(state.range(0)), state.range(1) == 2);
  bench.PlayTake();
  Measure(state, bench);
}

// The stereo loop job: an 11 s take of the two sawtooths (220 Hz left,
// 330 Hz right) looping with its crossfade, the gate held.
void BM_LoopJob(benchmark::State& state) {
  Bench bench(static_cast<int32_t>(state.range(0)), true);
  bench.LoopJobSettings();
  bench.Take(11 * 44100, SawLeft, SawRight);
  bench.Play();
  Measure(state, bench);
}

// The same loop played by 100 instances in one process, the first one owning
// the take; per frame of one instance.
void BM_LoopJobVoices(benchmark::State& state) {
  constexpr int32_t kVoices = 100;
  const int32_t block = static_cast<int32_t>(state.range(0));
  auto library = std::make_shared<modhost::ModuleLibrary>(LibraryPath());
  std::vector<std::unique_ptr<Bench>> voices;
  for (int32_t v = 0; v < kVoices; ++v) {
    voices.push_back(std::make_unique<Bench>(library, block, true));
    voices.back()->LoopJobSettings();
  }
  voices.front()->Take(11 * 44100, SawLeft, SawRight);
  for (auto& voice : voices) voice->Play();
  int64_t n = 0;
  for (auto _ : state) {
    for (auto& voice : voices) voice->Block();
    if (++n % 4096 == 0) {
      for (auto& voice : voices) voice->Host().ClearStatusHistory();
    }
  }
  Report(state, block * kVoices);
}

void BM_FullMovingPitch(benchmark::State& state) {
  Bench bench(static_cast<int32_t>(state.range(0)), state.range(1) == 2);
  bench.PlayTake();
  float* pitch = bench.Host().Buffer(kPinPitch);
  for (int32_t i = 0; i < bench.BlockFrames(); ++i) pitch[i] = 0.45f + 1e-4f * i;
  Measure(state, bench);
}

void BM_Recording(benchmark::State& state) {
  const bool stereo = state.range(1) == 2;
  Bench bench(static_cast<int32_t>(state.range(0)), stereo);
  float* l = bench.Host().Buffer(kPinInputL);
  float* r = bench.Host().Buffer(kPinInputR);
  for (int32_t i = 0; i < bench.BlockFrames(); ++i) {
    l[i] = i % 2 == 0 ? 0.3f : -0.3f;
    r[i] = -l[i];
  }
  bench.Host().SetAudio(kPinRecord, 1.0f);
  bench.Run(2);
  Measure(state, bench);
}

void BM_Asleep(benchmark::State& state) {
  Bench bench(static_cast<int32_t>(state.range(0)), false);
  bench.Take(4 * 44100);
  bench.Run(8);  // idle: the owner installs its sleeping routine
  Measure(state, bench);
}

// The floor: read and interpolate a buffer at a moving position, no more.
void BM_InterpolateOnly(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  std::vector<float> buffer(4 * 44100 + 16);
  for (size_t n = 0; n < buffer.size(); ++n) buffer[n] = Square(static_cast<int64_t>(n));
  std::vector<float> out(block);
  double pos = 0.0;
  const double end = 4 * 44100 - 1;
  for (auto _ : state) {
    for (int32_t k = 0; k < block; ++k) {
      const int32_t i = static_cast<int32_t>(pos);
      const double f = pos - i;
      out[k] = static_cast<float>(buffer[i] + f * (buffer[i + 1] - buffer[i]));
      pos += 1.0f;
      if (pos >= end) pos -= end;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Report(state, block);
}

BENCHMARK(BM_InterpolateOnly)->Arg(64)->Arg(512);
BENCHMARK(BM_Steady)->ArgsProduct({{16, 64, 512, 4096}, {1, 2}});
BENCHMARK(BM_LoopJob)->Arg(16)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_LoopJobVoices)->Arg(16)->Arg(64)->Arg(4096);
BENCHMARK(BM_FullMovingPitch)->Args({64, 1})->Args({512, 1})->Args({64, 2})->Args({512, 2});
BENCHMARK(BM_Recording)->Args({64, 1})->Args({512, 1})->Args({64, 2})->Args({512, 2});
BENCHMARK(BM_Asleep)->Arg(64)->Arg(512);

// Denormal input: a 4 s take of the square wave scaled into the denormal range
// (±1e-39) against the same take at its normal level, played with the gate
// held and Loop On, steady or with "Pitch/Speed" moving on every frame (the
// full loop). state.range(0): 0 normal, 1 denormal; 1: 0 steady, 1 moving;
// 2: block size.
void BM_TakeLevel(benchmark::State& state) {
  constexpr float kDenormalScale = 4e-39f;  // 0.25 × 4e-39 = 1e-39, below 2^-126
  const float scale = state.range(0) == 1 ? kDenormalScale : 1.0f;
  Bench bench(static_cast<int32_t>(state.range(2)), false);
  modhost::Instance& host = bench.Host();
  const int32_t block = bench.BlockFrames();
  host.SetAudio(kPinRecord, 1.0f);
  for (int64_t done = 0; done < 4 * 44100; done += block) {
    float* l = host.Buffer(kPinInputL);
    for (int32_t i = 0; i < block; ++i) l[i] = Square(done + i) * scale;
    host.Process(block);
  }
  bench.Fill(kPinInputL, 0.0f);
  host.SetAudio(kPinRecord, 0.0f);
  bench.Run(2);
  host.SetAudio(kPinGate, 1.0f);
  bench.Run(4);
  if (state.range(1) == 1) {
    float* pitch = host.Buffer(kPinPitch);
    for (int32_t i = 0; i < block; ++i) pitch[i] = 0.45f + 1e-4f * i;
  }
  Measure(state, bench);
}

BENCHMARK(BM_TakeLevel)
    ->ArgNames({"denormal", "moving", "block"})
    ->ArgsProduct({{0, 1}, {0, 1}, {16, 64, 512, 4096}});

}  // namespace
}  // namespace loopcatch

BENCHMARK_MAIN();
