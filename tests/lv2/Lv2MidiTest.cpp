// Loopcatch played from a keyboard: held keys as a set, the channel mode
// messages that end notes and sound, and velocity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "LilvRig.h"

namespace lv2test {
namespace {

// Plays one recorded take through two plug-in instances, one by MIDI messages and one by the Gate
// and Pitch/Speed ports, and demands the same output bits from both. RecordBoth has to come first,
// since it gives both instances the same take. The first test then walks tables of steps; the
// second sends All Sound Off partway through a run and checks for silence around exact frames.
constexpr const char* kUri = "urn:kestrow:loopcatch";
constexpr uint32_t kRun = 512;

struct Message {
  uint8_t status, data1, data2;
};

// One run: the messages at its first frame, and the Gate and Pitch/Speed
// ports that give the same sound.
struct Step {
  // Empty means nothing new is sent: the keys held so far stay held.
  std::vector<Message> midi;
  float gate;
  // The sounding key minus 60: key 55 gives -5, key 48 gives -12.
  float pitch;  // semitones
};

// The low four bits of a status byte carry the channel, zero here for the first: 0x93 is a note on
// for channel 4, 0x8F a note off for channel 16.
constexpr uint8_t kOn = 0x90;
constexpr uint8_t kOff = 0x80;
constexpr uint8_t kControl = 0xB0;

// Two instances with the same take of noise.
void RecordBoth(HostedPlugin& a, HostedPlugin& b) {
  Noise noise(31);
  for (int32_t r = 0; r < 31; ++r) {
    for (uint32_t i = 0; i < kRun; ++i) {
      // Thirty runs of noise make 15360 frames, about 0.35 s. The last run drops Record and leaves
      // zeros in the input buffers, so later runs get silent input.
      const float x = r < 30 ? noise.Next() : 0.0f;
      for (HostedPlugin* p : {&a, &b}) {
        p->Control("autorec") = 0;
        p->Control("release_ms") = 0;
        p->Control("record") = r < 30 ? 1.0f : 0.0f;
        p->Data(p->Index("l_input_mono"))[i] = x;
        // The right side is the left negated, so swapped channels would show.
        p->Data(p->Index("r_input"))[i] = -x;
      }
    }
    a.Run(kRun);
    b.Run(kRun);
  }
}

TEST(Lv2Midi, HeldKeysAreASetAndModeMessagesEndThem) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a key pressed twice and let go once is let go",
       {{{{kOn, 60, 100}}, 1, 0}, {{{kOn, 60, 90}}, 1, 0}, {{{kOff, 60, 0}}, 0, 0}, {{}, 0, 0}}},
      {"the key pressed before sounds again when the last is let go",
       {{{{kOn, 55, 100}}, 1, -5},
        {{{kOn, 48, 100}}, 1, -12},
        {{{kOff, 48, 0}}, 1, -5},
        {{{kOff, 55, 0}}, 0, 0}}},
      {"All Notes Off lets every key go",
       {{{{kOn, 60, 100}, {kOn, 64, 100}}, 1, 4}, {{{kControl, 123, 0}}, 0, 0}, {{}, 0, 0}}},
      {"Omni, mono and poly mode messages let every key go",
       {{{{kOn, 67, 100}}, 1, 7},
        {{{kControl, 126, 1}}, 0, 0},
        {{{kOn, 67, 100}}, 1, 7},
        {{{kControl, 124, 0}}, 0, 0}}},
      {"a note on at velocity 0 is a note off", {{{{kOn, 62, 100}}, 1, 2}, {{{kOn, 62, 0}}, 0, 0}}},
      {"velocity sets no level: a soft key plays the take as a hard one",
       {{{{kOn, 60, 1}}, 1, 0}, {{}, 1, 0}, {{{kOn, 60, 127}}, 1, 0}}},
      {"notes on every channel play", {{{{0x93, 60, 100}}, 1, 0}, {{{0x8F, 60, 0}}, 0, 0}}},
  };
  for (const Case& c : cases) {
    // New instances for each case, so no held key or playback position carries over.
    HostedPlugin byMidi(kUri);
    HostedPlugin byPorts(kUri);
    RecordBoth(byMidi, byPorts);
    int32_t run = 0;
    double sound = 0.0;
    for (const Step& step : c.steps) {
      // Three runs for each step show that the state lasts after the messages, which go out in the
      // first run only.
      for (int32_t repeat = 0; repeat < 3; ++repeat, ++run) {
        for (const Message& m : step.midi) {
          if (repeat == 0) byMidi.Midi(0, m.status, m.data1, m.data2);
        }
        byPorts.Control("gate") = step.gate;
        byPorts.Control("pitch_speed") = step.pitch;
        byMidi.Run(kRun);
        byPorts.Run(kRun);
        for (const char* out : {"l_output_mono", "r_output"}) {
          const float* a = byMidi.Data(byMidi.Index(out));
          ASSERT_EQ(std::memcmp(a, byPorts.Data(byPorts.Index(out)), kRun * sizeof(float)), 0)
              << c.name << ", run " << run << ", " << out;
          for (uint32_t i = 0; i < kRun; ++i) sound += std::fabs(a[i]);
        }
      }
    }
    // Two silent outputs would match as well, so the case must also be heard.
    EXPECT_GT(sound, 10.0) << c.name;
  }
}

// All Sound Off silences at once, the release too; the next note plays.
TEST(Lv2Midi, AllSoundOffSilencesAtItsFrame) {
  HostedPlugin plugin(kUri);
  HostedPlugin twin(kUri);
  RecordBoth(plugin, twin);
  plugin.Control("release_ms") = 2000;
  plugin.Midi(0, kOn, 60, 100);
  plugin.Run(kRun);
  plugin.Midi(100, kControl, 120, 0);
  plugin.Run(kRun);
  for (const char* out : {"l_output_mono", "r_output"}) {
    const float* x = plugin.Data(plugin.Index(out));
    EXPECT_NE(x[99], 0.0f) << out << " sounds before";
    for (uint32_t i = 100; i < kRun; ++i) ASSERT_EQ(x[i], 0.0f) << out << ", frame " << i;
  }
  // Five runs are about 58 ms, far inside the 2000 ms release, so a release still fading would be
  // caught here.
  for (int32_t r = 0; r < 5; ++r) {
    plugin.Run(kRun);
    for (const char* out : {"l_output_mono", "r_output"}) {
      const float* x = plugin.Data(plugin.Index(out));
      for (uint32_t i = 0; i < kRun; ++i) ASSERT_EQ(x[i], 0.0f) << out << ", run " << r << ", frame " << i;
    }
  }
  plugin.Midi(10, kOn, 60, 100);
  plugin.Run(kRun);
  EXPECT_EQ(plugin.Data(plugin.Index("l_output_mono"))[9], 0.0f);
  EXPECT_NE(plugin.Data(plugin.Index("l_output_mono"))[11], 0.0f) << "the next note plays";
}

}  // namespace
}  // namespace lv2test
