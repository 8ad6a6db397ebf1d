// MIDI notes in the Loopcatch plug-in against the Gate and Pitch/Speed ports:
// a note is the Gate at its pitch, it takes effect at its frame inside a run,
// and a run with many notes plays each at its frame and allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "LilvRig.h"

namespace lv2test {
namespace {

// A held note is the Gate on with the pitch in semitones from middle C:
// note 60 plays as Pitch/Speed 0, note 72 as 12, note 53 as -7.
TEST(Lv2Notes, ANoteIsTheGateAtItsPitch) {
  for (const auto& [note, semitones] : {std::pair{60, 0.0f}, std::pair{72, 12.0f}, std::pair{53, -7.0f}}) {
    HostedPlugin byNote("urn:kestrow:loopcatch");
    HostedPlugin byGate("urn:kestrow:loopcatch");
    Noise noise(3);
    for (int32_t b = 0; b < 60; ++b) {
      for (HostedPlugin* plugin : {&byNote, &byGate}) {
        plugin->Control("autorec") = 0;
        plugin->Control("record") = b < 30 ? 1.0f : 0.0f;
      }
      if (b == 31) {
        byNote.Note(0, note, true);
        byGate.Control("gate") = 1;
        byGate.Control("pitch_speed") = semitones;
      }
      for (uint32_t i = 0; i < 512; ++i) {
        const float x = noise.Next();
        for (HostedPlugin* plugin : {&byNote, &byGate}) {
          plugin->Data(plugin->Index("l_input_mono"))[i] = x;
          plugin->Data(plugin->Index("r_input"))[i] = -x;
        }
      }
      byNote.Run(512);
      byGate.Run(512);
      for (const char* out : {"l_output_mono", "r_output"}) {
        ASSERT_EQ(
            std::memcmp(byNote.Data(byNote.Index(out)), byGate.Data(byGate.Index(out)), 512 * sizeof(float)),
            0)
            << "note " << note << ", " << out << ", run " << b;
      }
    }
    EXPECT_NE(byNote.Data(byNote.Index("l_output_mono"))[100], 0.0f) << "note " << note << " plays";
  }
}

// The same stereo take of noise (`seed`) recorded in both plug-ins: 28 runs
// of 512 frames with Record on, two more with it off and silence.
void RecordTwinTakes(HostedPlugin& byNote, HostedPlugin& byPorts, uint32_t seed) {
  Noise noise(seed);
  for (int32_t b = 0; b < 30; ++b) {
    for (uint32_t i = 0; i < 512; ++i) {
      const float x = noise.Next();
      for (HostedPlugin* plugin : {&byNote, &byPorts}) {
        plugin->Control("autorec") = 0;
        plugin->Control("record") = b < 28 ? 1.0f : 0.0f;
        plugin->Data(plugin->Index("l_input_mono"))[i] = b < 28 ? x : 0.0f;
        plugin->Data(plugin->Index("r_input"))[i] = b < 28 ? -x : 0.0f;
      }
    }
    byNote.Run(512);
    byPorts.Run(512);
  }
}

// A note inside one long run takes effect at its frame: the same bits as
// the Gate and Pitch/Speed ports changed at a run boundary there (a port
// takes effect at the first frame of a run), before, across and after the
// plug-in's own 1024-frame blocks.
TEST(Lv2Notes, ANoteTakesEffectAtItsFrameInsideARun) {
  constexpr uint32_t kLong = 4096;
  struct Case {
    uint32_t on, off;  // frames of the run
  };
  for (const Case& c : {Case{37, 3000}, Case{255, 1024}, Case{1500, 4000}, Case{1, 2}}) {
    HostedPlugin byNote("urn:kestrow:loopcatch");
    HostedPlugin byPorts("urn:kestrow:loopcatch");
    RecordTwinTakes(byNote, byPorts, 5);
    std::vector<float> expected[2];
    const char* const outs[2] = {"l_output_mono", "r_output"};
    byNote.Note(c.on, 72, true);
    byNote.Note(c.off, 72, false);
    byNote.Run(kLong);
    for (const auto& [from, to, gate] :
         {std::tuple{0u, c.on, 0.0f}, std::tuple{c.on, c.off, 1.0f}, std::tuple{c.off, kLong, 0.0f}}) {
      byPorts.Control("gate") = gate;
      byPorts.Control("pitch_speed") = gate > 0.0f ? 12.0f : 0.0f;  // note 72: an octave up
      byPorts.Run(to - from);
      for (int32_t o = 0; o < 2; ++o) {
        const float* out = byPorts.Data(byPorts.Index(outs[o]));
        expected[o].insert(expected[o].end(), out, out + (to - from));
      }
    }
    for (int32_t o = 0; o < 2; ++o) {
      const float* out = byNote.Data(byNote.Index(outs[o]));
      EXPECT_EQ(std::memcmp(out, expected[o].data(), kLong * sizeof(float)), 0)
          << "note from " << c.on << " to " << c.off << ", " << outs[o];
      EXPECT_EQ(out[c.on - 1], 0.0f) << "silent before the note";
    }
    EXPECT_NE(byNote.Data(byNote.Index("l_output_mono"))[c.on + 1], 0.0f) << "plays from frame " << c.on;
  }
}

// Many notes inside one run: each at its frame, as the ports changed at run
// boundaries there, and the run (a block and a queue of pin changes per
// note) allocates nothing.
TEST(Lv2Notes, ARunWithManyNotesPlaysEachAtItsFrameAndAllocatesNothing) {
  constexpr uint32_t kLong = 4096;
  for (const uint32_t spacing : {1u, 7u, 10u}) {
    HostedPlugin byNote("urn:kestrow:loopcatch");
    HostedPlugin byPorts("urn:kestrow:loopcatch");
    RecordTwinTakes(byNote, byPorts, 9);
    // Keys down and up in turn, each a different pitch, up to 400 of them.
    std::vector<std::tuple<uint32_t, uint32_t, float>> spans;  // from, to, semitones (NaN: no key)
    uint32_t at = spacing;
    spans.emplace_back(0, at, NAN);
    for (int32_t k = 0; k < 400 && at + spacing <= kLong; ++k, at += spacing) {
      const int32_t note = 48 + (k / 2) % 24;
      const bool on = k % 2 == 0;
      byNote.Note(at, note, on);
      spans.emplace_back(at, at + spacing, on ? static_cast<float>(note - 60) : NAN);
    }
    spans.emplace_back(at, kLong, NAN);
    const int64_t before = byNote.CountedAllocations();
    byNote.Run(kLong);
    EXPECT_EQ(byNote.CountedAllocations() - before, 0) << spacing;
    std::vector<float> expected[2];
    const char* const outs[2] = {"l_output_mono", "r_output"};
    for (const auto& [from, to, semitones] : spans) {
      if (to == from) continue;
      const bool held = !std::isnan(semitones);
      byPorts.Control("gate") = held ? 1.0f : 0.0f;
      byPorts.Control("pitch_speed") = held ? semitones : 0.0f;
      byPorts.Run(to - from);
      for (int32_t o = 0; o < 2; ++o) {
        const float* out = byPorts.Data(byPorts.Index(outs[o]));
        expected[o].insert(expected[o].end(), out, out + (to - from));
      }
    }
    for (int32_t o = 0; o < 2; ++o) {
      ASSERT_EQ(expected[o].size(), kLong);
      const float* out = byNote.Data(byNote.Index(outs[o]));
      EXPECT_EQ(std::memcmp(out, expected[o].data(), kLong * sizeof(float)), 0) << spacing << ", " << outs[o];
    }
    EXPECT_NE(std::count(expected[0].begin(), expected[0].end(), 0.0f), static_cast<long>(kLong)) << "plays";
  }
}

}  // namespace
}  // namespace lv2test
