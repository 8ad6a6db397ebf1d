// The host's side of the contract on its own: built Sifter.sep driven
// through ContractHost as the LV2 plug-ins and Instance drive a module.
// Sifter answers every input change with the outputs' status, stamped with
// the module's clock at the change (SetPinStatus), so the history shows the
// frame each event reached it at; it asks to sleep a block size after its
// inputs stop streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ContractHost.h"
#include "ModuleLibrary.h"
#include "TestPaths.h"

namespace {

using modhost::ContractHost;
using modhost::ContractSetup;

constexpr int32_t kBlock = 64;
constexpr float kStepVolts = 0.5f;  // any constant on an audio input

struct SifterHost {
  explicit SifterHost(uint32_t clock = 0) {
    ContractSetup setup;
    setup.blockSize = kBlock;
    host = std::make_unique<ContractHost>(library.Main()(&ContractHost::Callback), setup);
    for (int32_t i = 0; i < host->PinCount(); ++i) {
      const std::string& name = host->Pin(i).name;
      if (name == "Pitch Var") input = i;
      if (name == "Output") output = i;
    }
    host->SetClock(clock);
    host->Open();
  }
  // The times of the output's status changes so far.
  std::vector<uint32_t> StatusTimes() const {
    std::vector<uint32_t> times;
    for (const modhost::StatusChange& c : host->StatusHistory(output)) times.push_back(c.time);
    return times;
  }
  // Blocks until the module asks to sleep; false if it never does.
  bool RunUntilAsleep() {
    for (int32_t b = 0; b < 1000 && !host->Asleep(); ++b) host->Process(kBlock);
    return host->Asleep();
  }

  modhost::ModuleLibrary library{testpaths::Built("Sifter.sep")};
  std::unique_ptr<ContractHost> host;
  int32_t input = -1;
  int32_t output = -1;
};

TEST(ContractHost, OneProcessCallPerBlockWithEachEventAtItsOwnFrame) {
  struct Case {
    uint32_t clock;               // the block's first frame
    std::vector<uint32_t> times;  // offsets of the events into the block
  };
  const Case cases[] = {
      {0, {0}}, {0, {1}}, {1000, {63}}, {1000, {5, 17, 40}}, {1 << 20, {0, 0, 62}},
  };
  for (const Case& c : cases) {
    SifterHost s(c.clock);
    ASSERT_GE(s.input, 0);
    ASSERT_GE(s.output, 0);
    s.host->ClearStatusHistory();
    for (uint32_t t : c.times) s.host->SetAudio(s.input, kStepVolts, c.clock + t);
    // An event at the next block's first frame waits for that block.
    s.host->SetAudio(s.input, kStepVolts, c.clock + kBlock);
    const int64_t calls = s.host->ProcessCalls();
    s.host->Process(kBlock);
    EXPECT_EQ(s.host->ProcessCalls(), calls + 1) << c.clock;
    std::vector<uint32_t> expected;
    for (uint32_t t : c.times) expected.push_back(c.clock + t);
    EXPECT_EQ(s.StatusTimes(), expected) << c.clock;
    s.host->Process(kBlock);
    expected.push_back(c.clock + kBlock);
    EXPECT_EQ(s.StatusTimes(), expected) << c.clock;
    EXPECT_EQ(s.host->Clock(), c.clock + 2 * kBlock);
  }
}

TEST(ContractHost, ASleepingInstanceIsSkippedAndResumedAtTheClockWhereAnEventFallsDue) {
  // Sleeps of several lengths, the event anywhere in the block that wakes it.
  for (const int32_t blocksAsleep : {1, 3, 40}) {
    for (const uint32_t into : {0u, 9u, 63u}) {
      SifterHost s;
      s.host->SetAudio(s.input, kStepVolts, 0);
      ASSERT_TRUE(s.RunUntilAsleep());
      EXPECT_EQ(s.host->SleepRequests(), 1);
      const int64_t calls = s.host->ProcessCalls();
      for (int32_t b = 0; b < blocksAsleep; ++b) s.host->Process(kBlock);
      EXPECT_EQ(s.host->ProcessCalls(), calls) << "asleep: not called";
      // The outputs hold the frame they ended on (silence: Sifter is off).
      const float* out = s.host->Buffer(s.output);
      for (int32_t i = 0; i < kBlock; ++i) ASSERT_EQ(out[i], 0.0f);

      s.host->ClearStatusHistory();
      const uint32_t due = s.host->Clock() + into;
      s.host->SetAudio(s.input, kStepVolts, due);
      s.host->Process(kBlock);
      EXPECT_EQ(s.host->ProcessCalls(), calls + 1) << blocksAsleep << " " << into;
      // Resumed at the host's clock: the event reaches it at its own frame.
      EXPECT_EQ(s.StatusTimes(), std::vector<uint32_t>{due}) << blocksAsleep << " " << into;
    }
  }
}

TEST(ContractHost, WakeResumesAtTheNextBlockWithoutAnEvent) {
  SifterHost s;
  s.host->SetAudio(s.input, kStepVolts, 0);
  ASSERT_TRUE(s.RunUntilAsleep());
  const int64_t calls = s.host->ProcessCalls();
  s.host->Wake();
  EXPECT_FALSE(s.host->Asleep());
  s.host->Process(kBlock);
  EXPECT_EQ(s.host->ProcessCalls(), calls + 1);
  // Still nothing to do: it asks again within a block size.
  EXPECT_TRUE(s.RunUntilAsleep());
  EXPECT_EQ(s.host->SleepRequests(), 2);
}

TEST(ContractHost, AConstantInputFillsItsBufferFromTheFrameOfItsChange) {
  SifterHost s(500);
  s.host->SetAudio(s.input, 0.25f, 500 + 20);
  s.host->Process(kBlock);
  const float* in = s.host->Buffer(s.input);
  for (int32_t i = 0; i < kBlock; ++i) EXPECT_EQ(in[i], i < 20 ? 0.0f : 0.25f) << i;
  // The next block holds the value throughout.
  s.host->Process(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) EXPECT_EQ(in[i], 0.25f) << i;
}

// The module's callback names only its record: with thousands of instances
// alive at once (beyond the first table's 4096 slots, through two rebuilds)
// and after half of them have gone in a scattered order and others came,
// every record is answered by its own host.
TEST(ContractHost, EveryRecordIsAnsweredByItsOwnHostHoweverManyLive) {
  modhost::ModuleLibrary library{testpaths::Built("Sifter.sep")};
  std::vector<std::unique_ptr<ContractHost>> hosts;
  uint32_t nextClock = 1;
  const auto add = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      hosts.push_back(
          std::make_unique<ContractHost>(library.Main()(&ContractHost::Callback), ContractSetup{}));
      hosts.back()->SetClock(nextClock++);
    }
  };
  const auto expectAnswered = [&]() {
    for (const auto& host : hosts) {
      ASSERT_EQ(ContractHost::Callback(host->Record(), modhost::kGetSampleClock, 0, 0, nullptr, 0.0f),
                static_cast<intptr_t>(host->Clock()));
    }
  };
  add(7000);
  expectAnswered();
  std::mt19937 random(7);
  std::shuffle(hosts.begin(), hosts.end(), random);
  hosts.resize(hosts.size() / 2);
  add(3000);
  expectAnswered();
}

}  // namespace
