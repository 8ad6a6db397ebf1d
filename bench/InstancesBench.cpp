// How many instances one core runs in real time at 44.1 kHz: four-output
// Sifter clouds (50 ms Sine grains every 12.5 ms over a 220 Hz saw at 3 V)
// and steady stereo Loopcatch loops (an 11 s take, loop point 0.1 s, 50 ms
// crossfade, gate held), all instances in this one thread, each block of
// each instance through the host layer's block call.
//
// BM_*Cost: CPU per instance and frame for 1 to 100 instances and blocks of
// 16 to 4096 frames (a cliff shows as a jump in `per_instance_frame`).
// BM_*PerCore: the largest N whose 1 s of audio (blocks of 64) takes at most
// 1 s of this thread's CPU (`instances`), and the largest with 10 % headroom
// (`instances_90pc`), each N timed three times and the best taken; `cpu_s` is
// the CPU seconds of the first, `ns_per_instance_frame` its cost per
// instance, `ns_at_16` that with 16 instances.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../grain/SifterPins.h"
#include "../sampler/LoopcatchPins.h"
#include "Instance.h"
#include "ModuleLibrary.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kPerCoreBlock = 64;
constexpr int64_t kTakeFrames = 11 * kRate;

std::string ModulePath(const char* name) { return std::string(KESTROW_BUILD_DIR) + "/" + name; }

// A saw of `hz` at 3 V (±0.3 in the buffer), one second long, so that a
// host can stream it from any frame.
std::vector<float> Saw(double hz) {
  std::vector<float> saw(kRate);
  for (int32_t n = 0; n < kRate; ++n) {
    const double phase = std::fmod(n * hz / kRate, 1.0);
    saw[n] = static_cast<float>(0.3 * (2.0 * phase - 1.0));
  }
  return saw;
}

// Copies frames [clock, clock + frames) of the looping one-second `source`.
void Stream(const std::vector<float>& source, uint32_t clock, float* to, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) to[i] = source[(clock + static_cast<uint32_t>(i)) % kRate];
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool Moves(const float* samples, int32_t frames) {
  return std::any_of(samples, samples + frames, [samples](float x) { return x != samples[0]; });
}

// A set of instances of one module run block by block in one cycle, as a
// host runs them.
class Rack {
 public:
  virtual ~Rack() = default;
  virtual void Cycle(int32_t frames) = 0;
  // Whether every instance's outputs moved in the last block of `frames`.
  virtual bool Sounding(int32_t frames) = 0;

  // Runs `frames` frames in blocks of at most `block`.
  void Run(int64_t frames, int32_t block) {
    while (frames > 0) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, block));
      Cycle(n);
      frames -= n;
    }
  }
};

// Sifter with the settings of the four-stream job, `count` instances, each
// streamed the same saw.
class SifterRack : public Rack {
 public:
  SifterRack(int32_t count, int32_t block) : library(ModulePath("Sifter.sep")), saw(Saw(220.0)) {
    modhost::InstanceSetup setup;
    setup.blockSize = block;
    setup.extraCopies = 3;
    for (int32_t i = 0; i < count; ++i) {
      auto instance = std::make_unique<modhost::Instance>(library, setup);
      instance->Open();
      instance->SendDefaults();
      instance->SetEnum(sifter::kOnOff, 1);
      instance->SetEnum(sifter::kEnvelopeType, 1);    // Sine
      instance->SetAudio(sifter::kGrainSize, 5.0f);   // 50 ms
      instance->SetAudio(sifter::kGrainRate, 1.25f);  // 12.5 ms
      instance->SetStream(sifter::kInput);
      instances.push_back(std::move(instance));
    }
    // Fills every ring (32768 frames) and sets every voice sounding.
    Run(32768, block);
  }

  void Cycle(int32_t frames) override {
    for (auto& instance : instances) {
      Stream(saw, instance->Clock(), instance->Buffer(sifter::kInput), frames);
      instance->Process(frames);
    }
  }

  bool Sounding(int32_t frames) override {
    return std::all_of(instances.begin(), instances.end(),
                       [frames](auto& instance) { return Moves(instance->Buffer(sifter::kOutput), frames); });
  }

 private:
  modhost::ModuleLibrary library;
  std::vector<float> saw;
  std::vector<std::unique_ptr<modhost::Instance>> instances;
};

// Loopcatch: the lead records an 11 s stereo take, then it and `count` - 1
// followers (the host names one lead per module, so further instances play
// the lead's take) loop it with the gate held.
class LoopRack : public Rack {
 public:
  LoopRack(int32_t count, int32_t blockFrames) : library(ModulePath("Loopcatch.sep")), block(blockFrames) {
    const std::vector<float> left = Saw(220.0);
    const std::vector<float> right = Saw(330.0);
    modhost::Instance& lead = Add();
    lead.SetStream(loopcatch::kPinInputL);
    lead.SetStream(loopcatch::kPinInputR);
    lead.SetAudio(loopcatch::kPinRecord, 1.0f);
    for (int64_t done = 0; done < kTakeFrames; done += blockFrames) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockFrames, kTakeFrames - done));
      Stream(left, lead.Clock(), lead.Buffer(loopcatch::kPinInputL), n);
      Stream(right, lead.Clock(), lead.Buffer(loopcatch::kPinInputR), n);
      lead.Process(n);
    }
    lead.SetAudio(loopcatch::kPinRecord, 0.0f);
    lead.SetAudio(loopcatch::kPinInputL, 0.0f);
    lead.SetAudio(loopcatch::kPinInputR, 0.0f);
    Cycle(blockFrames);
    for (int32_t i = 1; i < count; ++i) Add();
    for (auto& instance : instances) instance->SetAudio(loopcatch::kPinGate, 1.0f);
    // Past the gate's restart, into the steady loop.
    Run(kRate / 10, blockFrames);
  }

  void Cycle(int32_t frames) override {
    for (auto& instance : instances) instance->Process(frames);
    // Sync pulses are announced to the host, which keeps a history.
    if (++cycles % 4096 == 0) {
      for (auto& instance : instances) instance->ClearStatusHistory();
    }
  }

  bool Sounding(int32_t frames) override {
    return std::all_of(instances.begin(), instances.end(), [frames](auto& instance) {
      return Moves(instance->Buffer(loopcatch::kPinOutputL), frames) &&
             Moves(instance->Buffer(loopcatch::kPinOutputR), frames);
    });
  }

 private:
  modhost::Instance& Add() {
    modhost::InstanceSetup setup;
    setup.blockSize = block;
    // A folder without a "Sample.wav", so that the default file name loads nothing.
    setup.fileFolder = std::string(KESTROW_BUILD_DIR) + "/bench";
    auto instance = std::make_unique<modhost::Instance>(library, setup);
    instance->SetConnected(loopcatch::kPinInputR, true);
    instance->Open();
    instance->SendDefaults();
    instance->SetEnum(loopcatch::kPinAutoRec, 0);
    instance->SetEnum(loopcatch::kPinCrossfadeMode, 1);  // Absolute: frames
    instance->SetAudio(loopcatch::kPinCrossfade, 0.05f * kRate);
    instance->SetAudio(loopcatch::kPinLoopPoint, static_cast<float>(0.1 * kRate / kTakeFrames));
    instance->SetFloat(loopcatch::kPinReleaseMs, 100.0f);
    instances.push_back(std::move(instance));
    return *instances.back();
  }

  modhost::ModuleLibrary library;
  int32_t block;
  int64_t cycles = 0;
  std::vector<std::unique_ptr<modhost::Instance>> instances;
};

using RackMaker = std::function<std::unique_ptr<Rack>(int32_t count, int32_t block)>;

std::unique_ptr<Rack> MakeSifter(int32_t count, int32_t block) {
  return std::make_unique<SifterRack>(count, block);
}
std::unique_ptr<Rack> MakeLoop(int32_t count, int32_t block) {
  return std::make_unique<LoopRack>(count, block);
}

// state.range(0): instances; 1: block size.
void Cost(benchmark::State& state, const RackMaker& make) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  const int32_t block = static_cast<int32_t>(state.range(1));
  std::unique_ptr<Rack> rack = make(count, block);
  if (!rack->Sounding(block)) state.SkipWithError("an instance is silent");
  for (auto _ : state) rack->Cycle(block);
  state.counters["per_instance_frame"] =
      benchmark::Counter(static_cast<double>(count) * block,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Thread CPU seconds for one second of audio with `count` instances: the
// best of three timings.
double SecondPerSecond(const RackMaker& make, int32_t count) {
  std::unique_ptr<Rack> rack = make(count, kPerCoreBlock);
  if (!rack->Sounding(kPerCoreBlock)) throw std::runtime_error("an instance is silent");
  double best = 1e9;
  for (int trial = 0; trial < 3; ++trial) {
    const double start = ThreadSeconds();
    rack->Run(kRate, kPerCoreBlock);
    best = std::min(best, ThreadSeconds() - start);
  }
  return best;
}

// One timing: `count` instances over one second of audio.
struct Capacity {
  int32_t count = 0;     // instances
  double seconds = 0.0;  // the CPU seconds their second of audio took
};

// The largest count whose second of audio took at most `budget` seconds of
// CPU among `timings` (count 0 if none did), and the smallest count above it
// that took longer (count 0 if none did).
std::pair<Capacity, Capacity> Bracket(const std::vector<Capacity>& timings, double budget) {
  Capacity pass;
  for (const Capacity& t : timings) {
    if (t.seconds <= budget && t.count > pass.count) pass = t;
  }
  Capacity fail;
  for (const Capacity& t : timings) {
    if (t.seconds > budget && t.count > pass.count && (fail.count == 0 || t.count < fail.count)) fail = t;
  }
  return {pass, fail};
}

// Times 16 instances, then searches the count for a budget of 1 s and then of
// 0.9 s: steps in proportion to the last timing until a passing and a failing
// count are known, then bisection until they lie within 5 % of each other, at
// most six timings per budget. The cost per instance is not constant: it
// rises steeply once the instances' memory outgrows the caches, and the
// machine's noise (10 to 20 % between timings) makes a finer search
// meaningless.
void PerCore(benchmark::State& state, const RackMaker& make) {
  for (auto _ : state) {
    std::vector<Capacity> timings = {{16, SecondPerSecond(make, 16)}};
    for (double budget : {1.0, 0.9}) {
      for (int step = 0; step < 6; ++step) {
        const auto [pass, fail] = Bracket(timings, budget);
        int32_t n = 0;
        if (pass.count > 0 && fail.count > 0) {
          if (fail.count - pass.count <= std::max(1, pass.count / 20)) break;
          n = pass.count + (fail.count - pass.count) / 2;
        } else if (pass.count > 0) {
          n = std::max(pass.count + pass.count / 50 + 1,
                       static_cast<int32_t>(0.99 * pass.count * budget / pass.seconds));
        } else {
          n = std::max(1, std::min(fail.count - fail.count / 50 - 1,
                                   static_cast<int32_t>(0.99 * fail.count * budget / fail.seconds)));
        }
        timings.push_back({n, SecondPerSecond(make, n)});
      }
    }
    const Capacity full = Bracket(timings, 1.0).first;
    state.counters["instances"] = full.count;
    state.counters["cpu_s"] = full.seconds;
    state.counters["instances_90pc"] = Bracket(timings, 0.9).first.count;
    state.counters["ns_per_instance_frame"] = full.seconds / full.count / kRate * 1e9;
    state.counters["ns_at_16"] = timings.front().seconds / 16 / kRate * 1e9;
  }
}

void BM_SifterCost(benchmark::State& state) { Cost(state, MakeSifter); }
void BM_LoopCost(benchmark::State& state) { Cost(state, MakeLoop); }
void BM_SifterPerCore(benchmark::State& state) { PerCore(state, MakeSifter); }
void BM_LoopPerCore(benchmark::State& state) { PerCore(state, MakeLoop); }

void CostArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"instances", "block"});
  for (int64_t count : {1, 10, 100, 1000}) b->Args({count, 64});
  for (int64_t block : {16, 256, 1024, 4096}) b->Args({10, block});
  b->MinTime(0.3);
}

BENCHMARK(BM_SifterCost)->Apply(CostArgs);
BENCHMARK(BM_LoopCost)->Apply(CostArgs);
BENCHMARK(BM_SifterPerCore)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoopPerCore)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
