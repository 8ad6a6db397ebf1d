// Cost per frame of Sifter's grain routines, through the host layer: 50 ms
// grains every 10 ms with every variation on, 1, 4 and 16 Output pins,
// blocks of 16 to 4096 frames, fixed and variable pitch; the grain-stream
// jobs compared with other grain engines, alone and 100 instances at once;
// denormal input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../grain/SifterPins.h"
#include "Instance.h"
#include "ModuleLibrary.h"

namespace sifter {
namespace {

modhost::ModuleLibrary& Library() {
  static modhost::ModuleLibrary library(std::string(KESTROW_BUILD_DIR) + "/Sifter.sep");
  return library;
}

// The input pattern: a scrambled sequence of 2000 levels within ±0.5.
float InputPattern(int32_t i) { return static_cast<float>((i * 7919) % 2000) / 2000.0f - 0.5f; }

// Times the process entry alone over blocks of `block` frames, reporting the
// cost per frame ("time/frame") and frames per second.
void TimeBlocks(benchmark::State& state, modhost::Instance& instance, int32_t block) {
  for (auto _ : state) {
    instance.ProcessRaw(0, block);
    benchmark::ClobberMemory();
  }
  const int64_t frames = static_cast<int64_t>(state.iterations()) * block;
  state.SetItemsProcessed(frames);
  state.counters["time/frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// state.range(0): Grain Pitch (0 Fixed, 1 Variable); 1: Output pins; 2: block size.
void BM_Sifter(benchmark::State& state) {
  const int32_t grainPitch = static_cast<int32_t>(state.range(0));
  const int32_t outputs = static_cast<int32_t>(state.range(1));
  const int32_t block = static_cast<int32_t>(state.range(2));
  modhost::InstanceSetup setup;
  setup.blockSize = block;
  setup.extraCopies = outputs - 1;
  modhost::Instance instance(Library(), setup);
  instance.Open();
  instance.SendDefaults();
  instance.SetEnum(kOnOff, 1);
  instance.SetEnum(kEnvelopeType, 1);
  instance.SetEnum(kGrainPitch, grainPitch);
  instance.SetEnum(kLatencyFactor, 2);
  instance.SetAudio(kPitch, 0.55f);
  instance.SetAudio(kGrainSize, 5.0f);  // 50 ms
  instance.SetAudio(kGrainRate, 1.0f);  // 10 ms
  instance.SetAudio(kPitchVar, 0.2f);
  instance.SetAudio(kGrainSizeVar, 1.0f);  // ±10 ms
  instance.SetAudio(kGrainRateVar, 0.5f);
  instance.SetStream(kInput);
  float* in = instance.Buffer(kInput);
  for (int32_t i = 0; i < block; ++i) in[i] = InputPattern(i);
  // Delivers the settings and fills every voice before timing.
  for (int i = 0; i < 200; ++i) instance.Process(block);

  TimeBlocks(state, instance, block);
}

BENCHMARK(BM_Sifter)
    ->ArgNames({"variable", "outputs", "block"})
    ->ArgsProduct({{0, 1}, {1, 4, 16}, {16, 64, 512, 4096}});

// The grain-stream jobs: N Output pins, 50 ms grains every 50 / N ms, Sine
// envelope, fixed pitch at 5 V, no variation, on a 220 Hz saw of ±3 V: every
// Output pin carries one stream of overlapping grains.
// state.range(0): Output pins; 1: block size.
// One instance set up for the job, its voices filled.
std::unique_ptr<modhost::Instance> JobInstance(int32_t outputs, int32_t block) {
  modhost::InstanceSetup setup;
  setup.blockSize = block;
  setup.extraCopies = outputs - 1;
  auto instance = std::make_unique<modhost::Instance>(Library(), setup);
  instance->Open();
  instance->SendDefaults();
  instance->SetEnum(kOnOff, 1);
  instance->SetEnum(kEnvelopeType, 1);
  instance->SetAudio(kGrainSize, 5.0f);                                // 50 ms
  instance->SetAudio(kGrainRate, 5.0f / static_cast<float>(outputs));  // 50 / N ms
  instance->SetStream(kInput);
  float* in = instance->Buffer(kInput);
  constexpr double kCycle = 44100.0 / 220.0;  // frames per saw cycle
  for (int32_t i = 0; i < block; ++i) {
    const double phase = static_cast<double>(i) / kCycle;
    in[i] =
        static_cast<float>(0.3 * (2.0 * (phase - static_cast<double>(static_cast<int64_t>(phase))) - 1.0));
  }
  for (int i = 0; i < 40000 / block + 1; ++i) instance->Process(block);
  return instance;
}

void BM_SifterJob(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(1));
  std::unique_ptr<modhost::Instance> instance = JobInstance(static_cast<int32_t>(state.range(0)), block);
  TimeBlocks(state, *instance, block);
}

BENCHMARK(BM_SifterJob)->ArgNames({"outputs", "block"})->ArgsProduct({{1, 4, 16}, {16, 64, 4096}});

// 100 instances of a job in one process, each block processed by every
// instance in turn: "time/frame" is per instance and frame.
// state.range(0): Output pins; the block is 64 frames.
void BM_SifterJobInstances(benchmark::State& state) {
  constexpr int32_t kInstances = 100;
  constexpr int32_t kBlock = 64;
  std::vector<std::unique_ptr<modhost::Instance>> instances;
  for (int32_t i = 0; i < kInstances; ++i) {
    instances.push_back(JobInstance(static_cast<int32_t>(state.range(0)), kBlock));
  }
  for (auto _ : state) {
    for (auto& instance : instances) instance->ProcessRaw(0, kBlock);
    benchmark::ClobberMemory();
  }
  const int64_t frames = static_cast<int64_t>(state.iterations()) * kBlock * kInstances;
  state.SetItemsProcessed(frames);
  state.counters["time/frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SifterJobInstances)->ArgNames({"outputs"})->Arg(1)->Arg(4)->Arg(16);

// Denormal input: one cloud (4 Output pins, fixed pitch at 5.5 V, 50 ms
// grains every 10 ms, Sine envelope, no variation, so that the generator's
// seed, the calendar time at open, changes nothing) on the input pattern at its
// normal level and scaled into the denormal range (at most 1e-39).
// state.range(0): 0 normal, 1 denormal; 1: block size.
void BM_SifterInputLevel(benchmark::State& state) {
  constexpr float kDenormalScale = 2e-39f;  // 0.5 × 2e-39 = 1e-39, below 2^-126
  const float scale = state.range(0) == 1 ? kDenormalScale : 1.0f;
  const int32_t block = static_cast<int32_t>(state.range(1));
  modhost::InstanceSetup setup;
  setup.blockSize = block;
  setup.extraCopies = 3;
  modhost::Instance instance(Library(), setup);
  instance.Open();
  instance.SendDefaults();
  instance.SetEnum(kOnOff, 1);
  instance.SetEnum(kEnvelopeType, 1);
  instance.SetAudio(kPitch, 0.55f);
  instance.SetAudio(kGrainSize, 5.0f);
  instance.SetAudio(kGrainRate, 1.0f);
  instance.SetStream(kInput);
  float* in = instance.Buffer(kInput);
  for (int32_t i = 0; i < block; ++i) in[i] = InputPattern(i) * scale;
  // Fills the whole ring (32768 frames) with the input before timing.
  for (int i = 0; i < 40000 / block + 1; ++i) instance.Process(block);

  TimeBlocks(state, instance, block);
}

BENCHMARK(BM_SifterInputLevel)->ArgNames({"denormal", "block"})->ArgsProduct({{0, 1}, {64, 512}});

}  // namespace
}  // namespace sifter

BENCHMARK_MAIN();
