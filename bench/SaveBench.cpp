// Cost of "Save" on Loopcatch's audio thread, driven through the host layer:
// an ordinary block of a playing stereo take, the block in which "Save"
// turns On, and the blocks while the save worker copies and writes the take,
// for a 10 s and a 60 s take at 256 frames per block (44.1 kHz: 5.8 ms a block).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "../sampler/LoopcatchPins.h"
#include "Instance.h"
#include "LoopcatchInput.h"
#include "ModuleLibrary.h"

namespace loopcatch {
namespace {

constexpr int32_t kBlock = 256;
constexpr int32_t kRate = 44100;
std::string LibraryPath() { return std::string(KESTROW_BUILD_DIR) + "/Loopcatch.sep"; }

class SaveRig {
 public:
  explicit SaveRig(int32_t seconds) : library(LibraryPath()) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "loopcatch_save_bench";
    std::filesystem::create_directories(folder);
    file = folder / "bench.wav";
    std::filesystem::remove(file);  // a take, not a loaded file
    modhost::InstanceSetup setup;
    setup.blockSize = kBlock;
    setup.fileFolder = folder.string();
    host = std::make_unique<modhost::Instance>(library, setup);
    host->SetConnected(kPinInputR, true);
    host->Open();
    host->SendDefaults();
    host->SetEnum(kPinAutoRec, 0);
    host->SetFloat(kPinMaxSampleMs, 60000.0f);
    host->SetText(kPinFileName, "bench.wav");
    host->SetStream(kPinInputL);
    host->SetStream(kPinInputR);
    Fill(kPinInputL, 0.0f);
    Fill(kPinInputR, 0.0f);
    host->Process(kBlock);
    host->SetAudio(kPinRecord, 1.0f);
    // Whole blocks that stay below the buffer's one-minute capacity: a full
    // buffer would end the take and start a new one.
    for (int64_t done = 0; done + kBlock < int64_t{seconds} * kRate; done += kBlock) {
      float* l = host->Buffer(kPinInputL);
      float* r = host->Buffer(kPinInputR);
      for (int32_t i = 0; i < kBlock; ++i) {
        l[i] = Square(done + i);
        r[i] = -l[i];
      }
      host->Process(kBlock);
    }
    Fill(kPinInputL, 0.0f);
    Fill(kPinInputR, 0.0f);
    host->SetAudio(kPinRecord, 0.0f);
    host->SetAudio(kPinGate, 1.0f);
    host->SetEnum(kPinRecMode, 1);  // Touch overdubs
    Run(8);
  }

  // A one-block overdub of silence: the take counts as changed, so the next
  // save copies it again instead of sharing the last save's copy.
  void Touch() {
    host->SetAudio(kPinRecord, 1.0f);
    Run(1);
    host->SetAudio(kPinRecord, 0.0f);
    Run(1);
  }

  // Queues "Save" On (and Off one block later) for the next block; the file
  // name stays, so the take is never loaded back.
  void PressSave() {
    std::error_code error;
    written = std::filesystem::last_write_time(file, error);
    host->SetEnum(kPinSave, 1);
    host->SetEnum(kPinSave, 0, host->Clock() + kBlock);
  }

  // Whether the worker has put the last save's file in place.
  bool Saved() const {
    std::error_code error;
    return std::filesystem::last_write_time(file, error) != written && !error;
  }

  // Runs blocks until the last save has landed, so the next save finds a
  // snapshot ready and copies the whole take.
  void AwaitSaved() {
    for (int i = 0; i < 5000 && !Saved(); ++i) {
      Run(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // One block, timed: the process entry alone after the host's own work.
  double TimedBlock() {
    const auto start = std::chrono::steady_clock::now();
    host->Process(kBlock);
    const auto end = std::chrono::steady_clock::now();
    if (++blocks % 4096 == 0) host->ClearStatusHistory();
    return std::chrono::duration<double>(end - start).count();
  }

  void Run(int32_t count) {
    for (int32_t b = 0; b < count; ++b) host->Process(kBlock);
  }

 private:
  void Fill(int32_t pin, float value) {
    float* b = host->Buffer(pin);
    for (int32_t i = 0; i < kBlock; ++i) b[i] = value;
  }

  modhost::ModuleLibrary library;
  std::unique_ptr<modhost::Instance> host;
  int64_t blocks = 0;
  std::filesystem::path file;
  std::filesystem::file_time_type written;
};

void Report(benchmark::State& state) {
  state.counters["per_frame"] =
      benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// An ordinary block: the take plays, nothing is saved.
void BM_OrdinaryBlock(benchmark::State& state) {
  SaveRig rig(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(rig.TimedBlock());
  Report(state);
}

// The block whose first frame turns "Save" On, after the last save's copy.
void BM_SaveOnBlock(benchmark::State& state) {
  SaveRig rig(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    rig.Touch();
    rig.PressSave();
    state.SetIterationTime(rig.TimedBlock());
    rig.AwaitSaved();
  }
  Report(state);
}

// Every block while a save runs: the worker copies and writes the take.
void BM_SaveRunningBlock(benchmark::State& state) {
  SaveRig rig(static_cast<int32_t>(state.range(0)));
  bool running = false;
  for (auto _ : state) {
    if (!running || rig.Saved()) {
      rig.AwaitSaved();
      rig.Touch();
      rig.PressSave();
      rig.Run(1);
      running = true;
    }
    state.SetIterationTime(rig.TimedBlock());
  }
  Report(state);
}

BENCHMARK(BM_OrdinaryBlock)->Arg(10)->Arg(60)->UseManualTime();
BENCHMARK(BM_SaveOnBlock)->Arg(10)->Arg(60)->UseManualTime()->Iterations(100);
BENCHMARK(BM_SaveRunningBlock)->Arg(10)->Arg(60)->UseManualTime()->Iterations(20000);

}  // namespace
}  // namespace loopcatch

BENCHMARK_MAIN();
