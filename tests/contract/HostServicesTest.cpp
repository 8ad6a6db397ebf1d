// The host layer answers every request a module makes, as the modules rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "ProbeHost.h"

using modhost::Instance;

TEST(HostServices, PinFilePathIsResolvedCutAndTerminated) {
  modhost::InstanceSetup setup = Blocks64(0);
  setup.fileFolder = "/data/samples";
  ProbeHost h(setup);
  h.instance->Open();
  h.instance->SetText(ProbeModule::kText, "loop.wav");
  h.instance->Process(64);
  char path[300];
  std::memset(path, 'x', sizeof(path));
  h.Module().CallHost(kHostGetPinFilePath, ProbeModule::kText, 300, path);
  EXPECT_STREQ(path, "/data/samples/loop.wav");
  std::memset(path, 'x', sizeof(path));
  h.Module().CallHost(kHostGetPinFilePath, ProbeModule::kText, 6, path);
  EXPECT_STREQ(path, "/data");
  h.instance->SetText(ProbeModule::kText, "/abs/take.wav");
  h.instance->Process(64);
  h.Module().CallHost(kHostGetPinFilePath, ProbeModule::kText, 300, path);
  EXPECT_STREQ(path, "/abs/take.wav");
}

TEST(HostServices, TimeInfoCarriesTheTempoAtByte32) {
  ProbeHost h(Blocks64(0));
  h.instance->Open();
  EXPECT_EQ(h.Module().CallHost(kHostGetTimeInfo, 0, 1536), 0);
  h.instance->SetTempo(90.0);
  auto* record = reinterpret_cast<const unsigned char*>(h.Module().CallHost(kHostGetTimeInfo, 0, 1536));
  ASSERT_NE(record, nullptr);
  double bpm;
  std::memcpy(&bpm, record + 32, sizeof(bpm));
  EXPECT_EQ(bpm, 90.0);
}

TEST(HostServices, OneLeadForEveryInstanceOfALibrary) {
  probeLog = {};
  modhost::ModuleLibrary library(&ProbeEntry, "probe");
  Instance first(library, Blocks64(0));
  Instance second(library, Blocks64(0));
  auto leadOf = [](Instance& in) {
    void* lead = nullptr;
    static_cast<SEModule_base*>(in.Object())->CallHost(kHostGetLeadInstance, 0, 0, &lead);
    return lead;
  };
  EXPECT_EQ(leadOf(first), first.Record());
  EXPECT_EQ(leadOf(second), first.Record());
  library.SetLead(&second);
  EXPECT_EQ(leadOf(first), second.Record());
  EXPECT_EQ(leadOf(second), second.Record());
}

TEST(HostServices, PinCountIncludesTheCopies) {
  ProbeHost h(Blocks64(3));
  h.instance->Open();
  EXPECT_EQ(h.Module().CallHost(kHostGetPinCount), 9);
}

TEST(HostServices, ASleepingInstanceIsSkippedUntilItsNextEvent) {
  ProbeHost h(Blocks64(0), 100);
  Instance& in = *h.instance;
  in.Open();
  in.Process(64);
  float* out = in.Buffer(ProbeModule::kOut);
  for (int i = 0; i < 64; ++i) out[i] = 0.25f * static_cast<float>(i);
  const float last = out[63];
  h.Module().CallHost(kHostRequestSleep);
  EXPECT_TRUE(in.Asleep());
  EXPECT_EQ(in.SleepRequests(), 1);
  probeLog.stretches.clear();
  in.Process(64);
  in.Process(64);
  EXPECT_TRUE(probeLog.stretches.empty());
  EXPECT_EQ(out[0], last);  // the output holds its last value
  EXPECT_EQ(in.Clock(), 100u + 3 * 64);
  // An event wakes it: the host resumes it first, so its clock catches up.
  in.SetEnum(ProbeModule::kEnum, 1, in.Clock() + 10);
  in.Process(64);
  EXPECT_FALSE(in.Asleep());
  ASSERT_EQ(probeLog.stretches.size(), 2u);
  EXPECT_EQ(probeLog.stretches[0].clock, 100u + 3 * 64);
  EXPECT_EQ(probeLog.changes.back().clock, 100u + 3 * 64 + 10);
}

TEST(HostServices, AudioConstantsFillTheBufferFromTheirFrameOn) {
  ProbeHost h(Blocks64(0));
  Instance& in = *h.instance;
  in.Open();
  in.SetAudio(ProbeModule::kAudio, 0.5f, 0);
  in.SetAudio(ProbeModule::kAudio, -1.0f, 20);
  in.Process(64);
  const float* b = in.Buffer(ProbeModule::kAudio);
  EXPECT_EQ(b[0], 0.5f);
  EXPECT_EQ(b[19], 0.5f);
  EXPECT_EQ(b[20], -1.0f);
  EXPECT_EQ(b[63], -1.0f);
  in.SetStream(ProbeModule::kAudio, 64 + 8);
  float* w = in.Buffer(ProbeModule::kAudio);
  for (int i = 8; i < 64; ++i) w[i] = 3.0f;
  in.Process(64);
  EXPECT_EQ(b[7], -1.0f);
  EXPECT_EQ(b[8], 3.0f);  // a stream is the caller's to fill
}

// A module only reads its input buffers: the host writes a constant once,
// when it changes (through to the buffer's end, and the frames before a
// change in the next block), and leaves the buffer alone after that.
TEST(HostServices, AnAudioConstantIsWrittenWhenItChangesOnly) {
  ProbeHost h(Blocks64(0));
  Instance& in = *h.instance;
  in.Open();
  float* b = in.Buffer(ProbeModule::kAudio);
  in.SetAudio(ProbeModule::kAudio, 0.5f, 0);
  in.SetAudio(ProbeModule::kAudio, -1.0f, 64 + 30);
  in.Process(16);  // a short block still leaves the whole buffer at 0.5
  for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0.5f) << i;
  in.Process(48);
  in.Process(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], i < 30 ? 0.5f : -1.0f) << i;
  in.Process(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], -1.0f) << i;
  b[5] = 7.0f;  // no change falls due: the host does not write the buffer again
  in.Process(64);
  EXPECT_EQ(b[5], 7.0f);
}
