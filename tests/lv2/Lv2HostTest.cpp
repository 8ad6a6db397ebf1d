// The plug-ins in a lilv host against their modules driven through the host
// layer with the same changes: the same output bits, block for block, and no
// allocation in any run().
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <vector>

#include "LilvRig.h"

namespace lv2test {
namespace {

struct Change {
  int32_t block;  // before this run
  const char* symbol;
  float value;
};

// A MIDI note (or, with note -1, a tempo change) at a frame of a run.
struct Event {
  int32_t block;
  uint32_t frame;
  int32_t note;
  bool on;
  double bpm;
};

struct Session {
  const char* name;
  const char* uri;
  const char* sep;
  int32_t copies;
  std::vector<Change> changes;
  std::vector<Event> events;
};

// Run lengths in turn: whole blocks, odd sizes, single frames, and runs
// longer than the plug-in's block, which it splits.
constexpr uint32_t kRuns[] = {1024, 300, 1, 77, 2500, 512, 1, 1000};
constexpr int32_t kBlocks = 160;

const Session kSessions[] = {
    {"Sifter two outputs",
     "urn:kestrow:sifter-2",
     "Sifter.sep",
     1,
     {{0, "off_on", 1},
      {3, "envelope_type", 2},
      {6, "pitch", 18.0f},
      {9, "grain_size_ms", 35},
      {12, "pitch_var", 15.0f},
      {15, "grain_rate_var", 30},
      {18, "grain_pitch", 1},
      {20, "latency_factor", 2},
      {24, "phase_shift", 72},
      {30, "off_on", 0},
      {60, "off_on", 1},
      {70, "grain_rate_ms", 7.5f}},
     {}},
    {"Sifter four outputs, pitch and size var",
     "urn:kestrow:sifter-4",
     "Sifter.sep",
     3,
     {{0, "off_on", 1}, {0, "grain_size_var", 4}, {10, "envelope_type", 3}, {40, "pitch", -24}},
     {}},
    {"Loopcatch take, loop, pitch",
     "urn:kestrow:loopcatch",
     "Loopcatch.sep",
     0,
     {{0, "autorec", 0},
      {2, "record", 1},
      {40, "record", 0},
      {42, "gate", 1},
      {50, "pitch_speed", 12},
      {60, "loop", 2},
      {70, "reverse", 1},
      {80, "find_zero_x", 1},
      {85, "crossfade", 40},
      {90, "rec_mode", 1},
      {92, "record", 1},
      {100, "record", 0},
      {105, "gate", 0},
      {106, "release_ms", 20},
      {120, "gate", 1},
      {125, "save", 1},
      {126, "save", 0},
      {130, "crossfade_mode", 1},
      {140, "gate", 0}},
     {}},
    {"Loopcatch played by MIDI notes, tempo from the host",
     "urn:kestrow:loopcatch",
     "Loopcatch.sep",
     0,
     {{0, "autorec", 0},
      {2, "record", 1},
      {30, "record", 0},
      {31, "release_ms", 30},
      {70, "autorec", 1},
      {70, "rec_mode", 1},
      {70, "record", 1}},
     {{40, 10, 60, true, 0},
      {41, 0, 72, true, 0},
      {41, 200, 72, false, 0},
      {44, 20, 55, true, 0},
      {44, 20, 48, true, 0},
      {48, 0, 48, false, 0},
      {48, 1, 55, false, 0},
      {52, 0, 60, false, 0},
      {56, 60, 67, true, 0},
      {60, 3, -1, false, 90.0},
      {66, 0, 67, false, 0},
      {72, 0, -1, false, 150.0},
      {75, 0, -1, false, 150.0},
      {80, 0, 60, true, 0}}},
    {"Loopcatch AutoRec at half a beat's delay",
     "urn:kestrow:loopcatch",
     "Loopcatch.sep",
     0,
     {{0, "autorec_delay_beats", 2},
      {0, "autorec_sensitivity", 6},
      {0, "record", 1},
      {58, "record", 0},
      {62, "gate", 1},
      {90, "start_point", 10}},
     {}},
};

class Lv2Host : public testing::TestWithParam<Session> {};

TEST_P(Lv2Host, SameBitsAsTheHostLayerAndNoAllocation) {
  const Session& s = GetParam();
  HostedPlugin plugin(s.uri);
  HostLayerTwin twin(s.sep, s.copies);
  Noise noise(7);
  double sound = 0.0;  // the outputs' sum of magnitudes: the session is not silent
  for (int32_t b = 0; b < kBlocks; ++b) {
    const uint32_t n = kRuns[b % std::size(kRuns)];
    for (const Change& c : s.changes) {
      if (c.block == b) plugin.Control(c.symbol) = c.value;
    }
    for (const Event& e : s.events) {
      if (e.block != b) continue;
      if (e.note < 0) {
        plugin.Tempo(e.frame, e.bpm);
      } else {
        plugin.Note(e.frame, e.note, e.on);
      }
    }
    for (uint32_t p = 0; p < plugin.PortCount(); ++p) {
      if (!plugin.IsAudio(p) || !plugin.IsInput(p)) continue;
      // Quiet stretches let Loopcatch's AutoRec and Sifter's sleep come in.
      const float level = (b / 20) % 3 == 2 ? 0.0f : 1.0f;
      for (uint32_t i = 0; i < n; ++i) plugin.Data(p)[i] = level * noise.Next();
    }
    twin.Run(plugin, n);
    plugin.Run(n);
    for (uint32_t p = 0; p < plugin.PortCount(); ++p) {
      if (plugin.IsInput(p)) continue;
      const uint32_t frames = plugin.IsAudio(p) ? n : 1;
      for (uint32_t i = 0; plugin.IsAudio(p) && i < n; ++i) sound += std::fabs(plugin.Data(p)[i]);
      ASSERT_EQ(std::memcmp(plugin.Data(p), twin.Data(p), frames * sizeof(float)), 0)
          << s.name << ": port " << plugin.Symbol(p) << " differs in run " << b;
    }
  }
  EXPECT_GT(sound, 100.0) << s.name;
  EXPECT_EQ(plugin.CountedAllocations(), 0) << s.name;
  EXPECT_EQ(plugin.CountedFrees(), 0) << s.name;
}

void PrintTo(const Session& s, std::ostream* out) { *out << s.name; }

INSTANTIATE_TEST_SUITE_P(Sessions, Lv2Host, testing::ValuesIn(kSessions));

// Sifter's latency as the host sees it: the "Latency (ms)" output in ms and
// the latency port in frames.
TEST(Lv2Ports, ControlOutputsFollowTheModule) {
  HostedPlugin plugin("urn:kestrow:sifter-1");
  plugin.Control("off_on") = 1;
  plugin.Control("grain_size_ms") = 20;
  plugin.Control("envelope_type") = 0;
  for (int32_t b = 0; b < 4; ++b) {
    for (uint32_t i = 0; i < 256; ++i) plugin.Data(plugin.Index("input"))[i] = 0.25f;
    plugin.Run(256);
  }
  // One grain back: 20 ms, 882 frames at 44100 Hz.
  EXPECT_FLOAT_EQ(plugin.Control("latency_ms"), 20.0f);
  EXPECT_EQ(plugin.Control("latency"), 882.0f);
}

// "Max Sample ms" sizes Loopcatch's take memory when the host activates the
// plug-in: a take then holds at most that long (a longer one starts again
// from the buffer's first frame); a change while it runs waits for the next
// activation; no run allocates.
TEST(Lv2Activation, MaxSampleMsSizesTheTakeAtActivationAndNeverInARun) {
  HostedPlugin plugin("urn:kestrow:loopcatch");
  Noise noise(3);
  plugin.Control("autorec") = 0;
  plugin.Control("rec_mode") = 0;  // Replace
  constexpr int32_t kRuns = 17;    // of 512 frames, "Record" held: 0.197 s
  constexpr float kHeld = kRuns * 512 / static_cast<float>(kRate);
  constexpr float kFrame = 1.0f / static_cast<float>(kRate);  // seconds
  // Records kHeld seconds of noise; the take's length in seconds.
  const auto take = [&]() {
    plugin.Control("record") = 1;
    for (int32_t b = 0; b < kRuns; ++b) {
      for (uint32_t p = 0; p < plugin.PortCount(); ++p) {
        if (!plugin.IsAudio(p) || !plugin.IsInput(p)) continue;
        for (uint32_t i = 0; i < 512; ++i) plugin.Data(p)[i] = noise.Next();
      }
      plugin.Run(512);
    }
    plugin.Control("record") = 0;
    plugin.Control("gate") = 1;  // the length shows while the take plays
    plugin.Run(512);
    const float seconds = plugin.Control("samples_1000s");
    plugin.Control("gate") = 0;
    plugin.Run(512);
    return seconds;
  };
  const auto activateWith = [&](float ms) {
    lilv_instance_deactivate(plugin.Instance());
    plugin.Control("max_sample_ms") = ms;
    lilv_instance_activate(plugin.Instance());
  };
  EXPECT_NEAR(take(), kHeld, 2 * kFrame) << "15 s hold the take";
  activateWith(100.0f);
  EXPECT_LE(take(), 0.1f + kFrame);
  plugin.Control("max_sample_ms") = 300.0f;
  EXPECT_LE(take(), 0.1f + kFrame) << "a change while running waits for the next activation";
  activateWith(300.0f);
  EXPECT_NEAR(take(), kHeld, 2 * kFrame);
  EXPECT_EQ(plugin.CountedAllocations(), 0);
}

}  // namespace
}  // namespace lv2test
