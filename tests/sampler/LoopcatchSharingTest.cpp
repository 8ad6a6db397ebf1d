// Followers playing the owner's recording, the idle countdown and sleep,
// waking, and the output status after pin changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "LoopcatchRig.h"
#include "LoopcatchSignals.h"

namespace loopcatch {
namespace {

bool Announced(modhost::Instance& host, int32_t pin, uint32_t time, int32_t status) {
  for (const modhost::StatusChange& c : host.StatusHistory(pin)) {
    if (c.time == time && c.status == status) return true;
  }
  return false;
}

class LoopcatchSharing : public ::testing::Test {
 protected:
  // An owner with a take of 64 x 50 frames of the square wave (AutoRec Off,
  // no crossfade), "Record" just released.
  static void SquareTake(Rig& owner) {
    owner.Volts(kPinCrossfade, 0.0f);
    HoldRecord([&owner](int64_t n) { owner.Run(n); }, owner, 64, 64 * 50, Square);
  }

  modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};

  // The owner records `frames` frames of `signal` with AutoRec Off while the
  // followers run beside it.
  static void OwnerTake(Rig& owner, std::initializer_list<Rig*> all, int64_t frames, Signal signal) {
    HoldRecord([all](int64_t n) { Lockstep(all, n); }, owner, 64, frames, signal);
    Lockstep(all, 64);
  }
};

TEST_F(LoopcatchSharing, AFollowerPlaysTheOwnersTakeWithItsOwnGateAndPitch) {
  Rig owner(library, false, Blocks());  // created first: the lead
  Rig follower(library, false, Blocks());
  for (Rig* r : {&owner, &follower}) r->Volts(kPinCrossfade, 0.0f);
  follower.Volts(kPinPitch, 6.0f);
  OwnerTake(owner, {&owner, &follower}, 5001, Square);
  follower.Set(kPinGate, 1.0f);
  const int64_t g = follower.Frames();
  Lockstep({&owner, &follower}, 3000);
  // The owner's gate stays low: it is silent while the follower plays its
  // take from the start at 2.000176 frames per frame, interpolated.
  const float speed = ExpectedSpeed(0.6f);
  double pos = 0.0;
  for (int64_t j = 0; j < 2000; ++j) {
    const int64_t i = static_cast<int64_t>(pos);
    const double f = pos - i;
    const double expected = Square(i) + f * (Square(i + 1) - Square(i));
    ASSERT_EQ(follower.Out(kPinOutputL, g + j), static_cast<float>(expected)) << j;
    ASSERT_EQ(owner.Out(kPinOutputL, g + j), 0.0f) << j;
    pos += speed;
  }
  EXPECT_EQ(follower.Out(kPinSync, g), 1.0f);
}

TEST_F(LoopcatchSharing, AFollowerWaitsForATakeAndStopsWhileTheOwnerRecords) {
  Rig owner(library, false, Blocks());
  Rig follower(library, false, Blocks());
  for (Rig* r : {&owner, &follower}) r->Volts(kPinCrossfade, 0.0f);
  follower.Set(kPinGate, 1.0f);
  Lockstep({&owner, &follower}, 1000);
  for (float v : follower.Out(kPinOutputL)) ASSERT_EQ(v, 0.0f);  // nothing recorded yet

  OwnerTake(owner, {&owner, &follower}, 5001, Square);
  // Idle without a take, the follower slept; the host resumes it. The gate
  // was held throughout: no restart, it plays on from where it was.
  follower.Host().Wake();
  const int64_t afterTake = follower.Frames();
  Lockstep({&owner, &follower}, 200);
  bool played = false;
  for (int64_t j = afterTake; j < follower.Frames(); ++j) {
    played = played || follower.Out(kPinOutputL, j) != 0.0f;
    ASSERT_EQ(follower.Out(kPinSync, j), 0.0f) << j;
  }
  EXPECT_TRUE(played);

  // A second take: the follower falls silent while the owner records.
  owner.Set(kPinInputL, 0.3f);
  owner.Set(kPinRecord, 1.0f);
  const int64_t second = follower.Frames();
  Lockstep({&owner, &follower}, 1000);
  for (int64_t j = second + 1; j < follower.Frames(); ++j) {
    ASSERT_EQ(follower.Out(kPinOutputL, j), 0.0f) << j;
  }
}

TEST_F(LoopcatchSharing, TheLeadChosenByTheHostOwnsTheRecording) {
  Rig first(library, false, Blocks(), false);
  Rig lead(library, false, Blocks(), false);
  library.SetLead(&lead.Host());
  first.Open();
  lead.Open();
  for (Rig* r : {&first, &lead}) r->Volts(kPinCrossfade, 0.0f);
  // Only the lead records; the other plays the lead's take.
  OwnerTake(lead, {&lead, &first}, 5001, Square);
  first.Set(kPinGate, 1.0f);
  const int64_t g = first.Frames();
  Lockstep({&lead, &first}, 100);
  for (int64_t j = 0; j < 100; ++j) ASSERT_EQ(first.Out(kPinOutputL, g + j), Square(j)) << j;
}

// A new "Max Sample ms" keeps the take where it fits the new buffer and its
// first frames where it does not: owner and follower play what "# Samples
// (1000s)" claims. With the owner gone, the follower still holds that take.
TEST_F(LoopcatchSharing, AReallocationKeepsTheTakeAsFarAsItFits) {
  struct Case {
    float ms;
    int32_t kept;  // frames
  };
  // 200 ms hold 8820 frames, the whole take; 50 ms hold 2205.
  for (Case c : {Case{200.0f, 5001}, Case{50.0f, 2205}}) {
    auto owner = std::make_unique<Rig>(library, true, Blocks());
    Rig follower(library, true, Blocks());
    for (Rig* r : {owner.get(), &follower}) r->Volts(kPinCrossfade, 0.0f);
    OwnerTake(*owner, {owner.get(), &follower}, 5001, Square);
    follower.Set(kPinGate, 1.0f);
    Lockstep({owner.get(), &follower}, 300);
    owner->Float(kPinMaxSampleMs, c.ms);
    Lockstep({owner.get(), &follower}, 300);
    // The follower went on playing from where it was (frame 300 onwards).
    const int64_t later = follower.Frames() - 300;
    for (int64_t j = later; j < follower.Frames(); ++j) {
      ASSERT_EQ(follower.Out(kPinOutputL, j), Square(j - later + 300)) << c.ms << " " << j;
    }
    // Both restarted: the kept frames play from the start.
    for (Rig* r : {owner.get(), &follower}) r->Set(kPinGate, 0.0f);
    Lockstep({owner.get(), &follower}, 1);
    for (Rig* r : {owner.get(), &follower}) r->Set(kPinGate, 1.0f);
    const int64_t g = follower.Frames();
    Lockstep({owner.get(), &follower}, 2200);
    EXPECT_FLOAT_EQ(owner->Out(kPinSamplesOut, g), static_cast<float>(c.kept) * 0.0001f) << c.ms;
    for (int64_t j = 0; j < 2200; ++j) {
      ASSERT_EQ(owner->Out(kPinOutputL, g + j), Square(j)) << c.ms << " " << j;
      ASSERT_EQ(follower.Out(kPinOutputL, g + j), Square(j)) << c.ms << " " << j;
    }
    owner.reset();
    follower.Set(kPinGate, 0.0f);
    follower.Run(1);
    follower.Set(kPinGate, 1.0f);
    const int64_t alone = follower.Frames();
    follower.Run(2200);
    for (int64_t j = 0; j < 2200; ++j) {
      ASSERT_EQ(follower.Out(kPinOutputL, alone + j), Square(j)) << c.ms << " " << j;
    }
  }
}

// The host may run instances on different threads: followers keep playing
// on their own thread while the owner reallocates its buffers again and
// again (the asan and tsan builds check the hand-over of the buffers).
TEST_F(LoopcatchSharing, FollowersOnAnotherThreadSurviveReallocations) {
  Rig owner(library, true, Blocks(128));
  Rig a(library, false, Blocks(128));
  Rig b(library, true, Blocks(128));
  for (Rig* r : {&owner, &a, &b}) r->Volts(kPinCrossfade, 1.0f);
  OwnerTake(owner, {&owner, &a, &b}, 20000, Square);
  a.Set(kPinGate, 1.0f);
  b.Set(kPinGate, 1.0f);
  b.Volts(kPinPitch, -6.0f);
  owner.Set(kPinGate, 1.0f);
  std::atomic<bool> stop{false};
  std::thread followers([&] {
    while (!stop.load()) Lockstep({&a, &b}, 128, 128);
  });
  const float sizes[] = {300.0f, 50.0f, 15000.0f, 0.0f, 1000.0f};
  for (int round = 0; round < 40; ++round) {
    owner.Float(kPinMaxSampleMs, sizes[round % 5]);
    owner.Run(128 * 4);
  }
  stop = true;
  followers.join();
  for (Rig* r : {&a, &b}) {
    for (float v : r->Out(kPinOutputL)) ASSERT_TRUE(std::isfinite(v));
  }
}

// The owner finishes a take and stays idle: the first idle call starts the
// countdown, the next call that completes one block size of idling sleeps.
TEST_F(LoopcatchSharing, AnIdleOwnerSleepsAfterTheFirstIdleCallPlusOneBlock) {
  Rig owner(library, false, Blocks());
  SquareTake(owner);
  owner.Host().ClearStatusHistory();
  owner.Poison(true);
  const uint32_t idle = owner.Clock();
  owner.Run(64);  // the take ends; countdown starts
  owner.Run(64);  // countdown reaches 0: asleep
  EXPECT_TRUE(Announced(owner.Host(), kPinOutputL, idle + 64, modhost::kStep));
  EXPECT_TRUE(Announced(owner.Host(), kPinReadPosOut, idle + 64, modhost::kStep));
  EXPECT_FALSE(Announced(owner.Host(), kPinOutputL, idle, modhost::kStep));
  EXPECT_FALSE(std::isnan(owner.Out(kPinOutputL, owner.Frames() - 1)));
  owner.Run(64);  // asleep: the outputs are not written
  EXPECT_TRUE(std::isnan(owner.Out(kPinOutputL, owner.Frames() - 1)));
  EXPECT_EQ(owner.Host().SleepRequests(), 0);  // the owner sleeps by itself

  // The gate wakes it in the same block, with a restart from the start.
  owner.Set(kPinGate, 1.0f);
  const int64_t g = owner.Frames();
  const uint32_t wake = owner.Clock();
  owner.Run(64);
  EXPECT_EQ(owner.Out(kPinOutputL, g), 0.25f);
  EXPECT_EQ(owner.Out(kPinSync, g), 1.0f);
  EXPECT_TRUE(Announced(owner.Host(), kPinOutputL, wake, modhost::kStreaming));
  EXPECT_TRUE(Announced(owner.Host(), kPinReadPosOut, wake, modhost::kStreaming));
}

TEST_F(LoopcatchSharing, NoSleepWhileAnEventIsQueued) {
  Rig owner(library, false, Blocks());
  SquareTake(owner);
  const uint32_t due = owner.Clock() + 1000;
  owner.Host().SetEnum(kPinEdit, 0, due);
  owner.Host().ClearStatusHistory();
  owner.Poison(true);
  owner.Run(64 * 20);
  // Going to sleep waits for the event: its Step comes right after the pin
  // change's own announcement (Streaming: the inputs stream), at the
  // event's time, and nothing before.
  const auto& history = owner.Host().StatusHistory(kPinReadPosOut);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].time, due);
  EXPECT_EQ(history[0].status, modhost::kStreaming);
  EXPECT_EQ(history[1].time, due);
  EXPECT_EQ(history[1].status, modhost::kStep);
  EXPECT_TRUE(std::isnan(owner.Out(kPinOutputL, owner.Frames() - 1)));
}

TEST_F(LoopcatchSharing, NothingRecordedNeverStartsTheCountdown) {
  // The inputs hold the values the engine starts from: no control changes.
  Rig owner(library, false, Blocks());
  owner.Volts(kPinLoopPoint, 0.0f);
  owner.Set(kPinCrossfade, 0.02f);
  owner.Host().ClearStatusHistory();
  owner.Poison(true);
  owner.Run(64 * 20);
  for (float v : owner.Out(kPinOutputL)) ASSERT_EQ(v, 0.0f);  // written on every call
  // Only the pin changes of the first block announce: no sleep.
  for (const modhost::StatusChange& c : owner.Host().StatusHistory(kPinOutputL)) {
    EXPECT_EQ(c.time, 0u);
  }
}

TEST_F(LoopcatchSharing, AsleepTheOwnerWakesToRecord) {
  struct Case {
    int32_t autoRec;
    float input;
    bool records;
  };
  // AutoRec Off records at once; AutoRec On waits for a loud input.
  for (Case c : {Case{0, 0.0f, true}, Case{1, 0.001f, false}, Case{1, 0.3f, true}}) {
    Rig owner(library, false, Blocks());
    SquareTake(owner);
    owner.Run(64 * 4);  // asleep
    owner.Enum(kPinAutoRec, c.autoRec);
    owner.Poison(true);
    owner.Set(kPinInputL, c.input);
    owner.Set(kPinRecord, 1.0f);
    owner.Run(64 * 40);
    owner.Set(kPinRecord, 0.0f);
    owner.Set(kPinInputL, 0.0f);
    owner.Run(64);
    owner.Set(kPinGate, 1.0f);
    const int64_t g = owner.Frames();
    owner.Run(64);
    // The first frame of the new take is the block's first frame.
    EXPECT_EQ(owner.Out(kPinOutputL, g), c.records ? c.input : 0.25f) << c.autoRec << " " << c.input;
  }
}

TEST_F(LoopcatchSharing, AnIdleFollowerAsksTheHostToSleep) {
  Rig owner(library, true, Blocks());
  Rig follower(library, true, Blocks());
  OwnerTake(owner, {&owner, &follower}, 5000, Square);
  // Idle before the take, the follower already sleeps; the host resumes it.
  const int32_t before = follower.Host().SleepRequests();
  follower.Host().Wake();
  follower.Host().ClearStatusHistory();
  Lockstep({&owner, &follower}, 64 * 4);
  EXPECT_EQ(follower.Host().SleepRequests(), before + 1);
  EXPECT_TRUE(follower.Host().Asleep());
  const auto& l = follower.Host().StatusHistory(kPinOutputL);
  const auto& r = follower.Host().StatusHistory(kPinOutputR);
  ASSERT_FALSE(l.empty());
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(l.back().status, modhost::kStep);
  EXPECT_EQ(r.back().status, modhost::kStep);
  // The follower's full loop does not show its position.
  EXPECT_TRUE(follower.Host().StatusHistory(kPinReadPosOut).empty());
}

TEST_F(LoopcatchSharing, OutputStatusAfterEveryPinChange) {
  modhost::InstanceSetup setup = Blocks();
  modhost::Instance host(library, setup);
  host.Open();
  host.SendDefaults();
  host.Process(64);
  host.ClearStatusHistory();
  // Idle, every input static: Step, never Static; one channel: no R Output.
  const uint32_t now = host.Clock();
  host.SetEnum(kPinLoop, 2);
  host.Process(64);
  ASSERT_FALSE(host.StatusHistory(kPinOutputL).empty());
  EXPECT_EQ(host.StatusHistory(kPinOutputL)[0].time, now);
  EXPECT_EQ(host.StatusHistory(kPinOutputL)[0].status, modhost::kStep);
  EXPECT_EQ(host.StatusHistory(kPinReadPosOut)[0].status, modhost::kStep);
  EXPECT_TRUE(host.StatusHistory(kPinOutputR).empty());
  EXPECT_TRUE(host.StatusHistory(kPinSync).empty());
  // Connecting "R Input" switches to two channels and R Output is announced.
  host.SetConnected(kPinInputR, true);
  host.SetAudio(kPinInputR, 0.0f);
  host.Process(64);
  EXPECT_FALSE(host.StatusHistory(kPinOutputR).empty());
  // A streaming input makes the outputs stream.
  const uint32_t streamed = host.Clock();
  host.SetStream(kPinGate);
  host.Process(64);
  EXPECT_TRUE(Announced(host, kPinOutputL, streamed, modhost::kStreaming));
  EXPECT_TRUE(Announced(host, kPinOutputR, streamed, modhost::kStreaming));
  // Disconnected again: R Output is no longer announced.
  host.SetConnected(kPinInputR, false);
  host.SetAudio(kPinInputR, 0.0f);
  const size_t before = host.StatusHistory(kPinOutputR).size();
  host.Process(64);
  EXPECT_EQ(host.StatusHistory(kPinOutputR).size(), before);
}

TEST_F(LoopcatchSharing, CrossfadeModeRestartsPlaybackOnlyWithARecording) {
  Rig owner(library, false, Blocks());
  owner.Volts(kPinCrossfade, 0.0f);
  owner.Enum(kPinCrossfadeMode, 1);  // nothing recorded: no restart pending
  owner.Enum(kPinAutoRec, 0);
  owner.Run(64);
  owner.Feed(kPinInputL, [](uint32_t t) { return Square(t); });
  owner.Set(kPinRecord, 1.0f);
  owner.Run(5001);
  owner.Set(kPinRecord, 0.0f);
  owner.Run(64);
  owner.Set(kPinGate, 1.0f);
  owner.Run(1000);
  owner.Enum(kPinCrossfadeMode, 0);
  const int64_t change = owner.Frames();
  owner.Run(64);
  EXPECT_EQ(owner.Out(kPinSync, change), 1.0f);
  EXPECT_FLOAT_EQ(owner.Out(kPinReadPosOut, change), 1.0f * 0.0001f);
}

}  // namespace
}  // namespace loopcatch
