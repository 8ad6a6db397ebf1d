// The plug-ins in a lilv host against their modules driven through the host
// layer with the same changes: the same output bits, block for block, and no
// allocation in any run().
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <lv2/state/state.h>

#include "LilvRig.h"
#include "TestPaths.h"
#include "WavefileBytes.h"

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

// "samples_1000s", the take's length in seconds, in thousands of frames.
float Thousands(HostedPlugin& plugin) {
  return static_cast<float>(plugin.Control("samples_1000s") * kRate / 1000.0);
}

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

// A stereo 16-bit file of `frames` frames, left k, right -k at frame k
// (in 1/32768), with a loop from `loopStart` to `loopEnd` and a start point.
std::string WriteRamp(const std::string& name, int32_t frames, uint32_t loopStart, uint32_t loopEnd,
                      uint32_t startPoint) {
  using namespace wavebytes;
  std::vector<int16_t> samples;
  for (int32_t k = 0; k < frames; ++k) {
    samples.push_back(static_cast<int16_t>(k % 30000));
    samples.push_back(static_cast<int16_t>(-(k % 30000)));
  }
  const std::string path = testpaths::Scratch() + "/" + name;
  Save(path, Riff({Chunk("fmt ", Pcm16(2)), Chunk("data", Samples(samples)),
                   Chunk("smpl", Smpl({{0, loopStart, loopEnd}}, {startPoint}))}));
  return path;
}

// The file parameter: the worker loads the file beside the audio, the next
// run plays it as the module does after a "File Name" change at that frame,
// and neither run() nor the worker's response allocates or frees.
TEST(Lv2Files, AFileSetThroughThePatchParameterPlaysAsTheModulesOwnLoad) {
  const std::string file = WriteRamp("ramp.wav", 20000, 3000, 15000, 1000);
  HostedPlugin plugin("urn:kestrow:loopcatch");
  HostLayerTwin twin("Loopcatch.sep", 0);
  for (int32_t b = 0; b < 50; ++b) {
    if (b == 2) plugin.SetFile(10, file);
    if (b == 4) plugin.Control("gate") = 1;
    if (b == 30) plugin.Control("loop") = 2;
    twin.Run(plugin, 512);
    plugin.Run(512);
    if (b == 2) twin.SetFileAtNextRun(file);
    for (uint32_t p = 0; p < plugin.PortCount(); ++p) {
      if (plugin.IsInput(p) || (!plugin.IsAudio(p) && plugin.Symbol(p) == "notify")) continue;
      const uint32_t frames = plugin.IsAudio(p) ? 512 : 1;
      ASSERT_EQ(std::memcmp(plugin.Data(p), twin.Data(p), frames * sizeof(float)), 0)
          << "port " << plugin.Symbol(p) << " differs in run " << b;
    }
  }
  EXPECT_FLOAT_EQ(Thousands(plugin), 20.0f);  // 20000 frames in thousands
  EXPECT_NE(plugin.Data(plugin.Index("l_output_mono"))[100], 0.0f);
  EXPECT_EQ(plugin.ToldFile(), file);
  EXPECT_EQ(plugin.CountedAllocations(), 0);
  EXPECT_EQ(plugin.CountedFrees(), 0);
}

// Session state: the file, and a take recorded in the session and never
// saved kept as a WAV file in the state's folder with its points; and a new instance
// restored from the saved state plays it from those points (its own point
// inputs at their defaults: the loop from 2 V), through the loop seam, to
// within the 16-bit file's resolution.
TEST(Lv2State, ATakeRecordedInTheSessionSurvivesSaveAndRestoreWithItsPoints) {
  const std::string folder = testpaths::FreshFolder("state");
  const std::string file = WriteRamp("session-file.wav", 5000, 100, 4000, 0);
  HostedPlugin first("urn:kestrow:loopcatch");
  Noise noise(11);
  auto input = [&](HostedPlugin& plugin, bool quiet) {
    for (uint32_t i = 0; i < 512; ++i) {
      const float x = quiet ? 0.0f : noise.Next();
      plugin.Data(plugin.Index("l_input_mono"))[i] = x;
      plugin.Data(plugin.Index("r_input"))[i] = 0.5f * x;
    }
  };
  first.Control("autorec") = 0;
  first.Control("release_ms") = 0;
  first.Control("loop_point") = 50.0f;  // mid-take: a whole frame for a take of even length
  for (int32_t b = 0; b < 40; ++b) {
    if (b == 0) first.SetFile(0, file);  // the take recorded after it replaces it
    first.Control("record") = b >= 2 && b < 30 ? 1.0f : 0.0f;
    first.Control("gate") = b >= 32 && b < 36 ? 1.0f : 0.0f;
    input(first, b >= 30);
    first.Run(512);
  }
  const float frames = Thousands(first);
  ASSERT_GT(frames, 10.0f);
  ASSERT_EQ(std::lround(frames * 1000.0f) % 2, 0) << "the loop point would fall between frames";

  // Saved from the thread that runs it: deactivated, so that no run() comes.
  lilv_instance_deactivate(first.Instance());
  LilvState* saved = lilv_state_new_from_instance(
      first.Plugin(), first.Instance(), first.Urids().Raw(), (folder + "/scratch").c_str(),
      (folder + "/copy").c_str(), (folder + "/link").c_str(), (folder + "/session").c_str(), nullptr, nullptr,
      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(lilv_state_save(World(), first.Urids().Raw(), first.Urids().RawUnmap(), saved, nullptr,
                            (folder + "/session").c_str(), "state.ttl"),
            0);
  lilv_state_free(saved);
  lilv_instance_activate(first.Instance());

  HostedPlugin second("urn:kestrow:loopcatch");
  LilvState* reopened = lilv_state_new_from_file(World(), second.Urids().Raw(), nullptr,
                                                 (folder + "/session/state.ttl").c_str());
  ASSERT_NE(reopened, nullptr);
  lilv_state_restore(reopened, second.Instance(), nullptr, nullptr, 0, nullptr);
  lilv_state_free(reopened);
  second.Control("autorec") = 0;
  second.Control("release_ms") = 0;

  double largest = 0.0;
  double sound = 0.0;
  for (int32_t b = 0; b < 40; ++b) {
    for (HostedPlugin* plugin : {&first, &second}) {
      plugin->Control("gate") = b >= 2 ? 1.0f : 0.0f;
      input(*plugin, true);
      plugin->Run(512);
    }
    for (const char* out : {"l_output_mono", "r_output"}) {
      for (uint32_t i = 0; i < 512; ++i) {
        const double a = first.Data(first.Index(out))[i];
        largest = std::max(largest, std::fabs(a - second.Data(second.Index(out))[i]));
        sound += std::fabs(a);
      }
    }
  }
  EXPECT_EQ(Thousands(second), frames);
  // lilv keeps a copy of the file with the session; "Save" writes there.
  const std::string told = second.ToldFile();
  EXPECT_EQ(told.substr(told.rfind('/') + 1), "session-file.wav") << told;
  EXPECT_GT(sound, 100.0);
  EXPECT_LE(largest, 1.0 / 32768.0) << "the restored take plays as the recorded one";
  EXPECT_EQ(first.CountedAllocations() + second.CountedAllocations(), 0);
}

// The interleaved 16-bit samples of a WAV file's "data" chunk.
std::vector<int16_t> DataSamples(const std::string& path) {
  const wavebytes::Bytes bytes = wavebytes::Load(path);
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = wavebytes::Word32(bytes, at + 4);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      std::vector<int16_t> samples;
      for (size_t i = 0; i + 1 < size && at + 9 + i < bytes.size(); i += 2)
        samples.push_back(wavebytes::Word16(bytes, at + 8 + i));
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// A take sample as a 16-bit file holds it: x 32767, to the nearest, ties to even.
int16_t Quantized(float x) { return static_cast<int16_t>(std::nearbyint(x * 32767.0f)); }

// A state save on another thread while run() overdubs a take on this one:
// the saved take is the take as it was between two runs, every frame either
// as recorded or with the overdub of the runs before that instant, and no
// run allocates or frees.
TEST(Lv2State, ASaveBesideAnOverdubKeepsTheTakeOfOneInstant) {
  constexpr uint32_t kRun = 4096;
  constexpr int32_t kTake = 600000;             // frames, within the default 15 s
  constexpr int32_t kMostOverdub = 580000;      // frames from where playback reached
  constexpr float kAdded[2] = {0.25f, 0.125f};  // the overdub's input, left and right
  auto recorded = [](int32_t k, int32_t channel) {
    const auto step = static_cast<int32_t>((static_cast<uint32_t>(k) * 7919u) % 16384u);
    const float a = static_cast<float>(step - 8192) / 65536.0f;
    return channel == 0 ? a : -0.5f * a;
  };
  const std::string folder = testpaths::FreshFolder("state-beside-run");
  HostedPlugin plugin("urn:kestrow:loopcatch");
  float* const in[2] = {plugin.Data(plugin.Index("l_input_mono")), plugin.Data(plugin.Index("r_input"))};
  plugin.Control("autorec") = 0;
  plugin.Control("record") = 1;
  for (int32_t k = 0; k < kTake; k += static_cast<int32_t>(kRun)) {
    const uint32_t n = std::min<uint32_t>(kRun, static_cast<uint32_t>(kTake - k));
    for (int32_t c = 0; c < 2; ++c) {
      for (uint32_t i = 0; i < n; ++i) in[c][i] = recorded(k + static_cast<int32_t>(i), c);
    }
    plugin.Run(n, false);
  }
  plugin.Control("record") = 0;
  plugin.Control("gate") = 1;
  for (int32_t c = 0; c < 2; ++c) std::fill(in[c], in[c] + kRun, 0.0f);
  plugin.Run(kRun, false);
  ASSERT_FLOAT_EQ(Thousands(plugin), kTake / 1000.0f);

  plugin.Control("rec_mode") = 1;
  plugin.Control("record") = 1;
  for (int32_t c = 0; c < 2; ++c) std::fill(in[c], in[c] + kRun, kAdded[c]);
  std::atomic<bool> saving{false};
  std::atomic<bool> saved{false};
  // lilv asks for the port values just before it calls save().
  const LilvGetPortValueFunc portValue = [](const char*, void* saving, uint32_t*, uint32_t*) -> const void* {
    static_cast<std::atomic<bool>*>(saving)->store(true);
    return nullptr;
  };
  std::thread saver;
  int32_t overdubbed = 0;
  for (int32_t b = 0; !saved.load(); ++b) {
    if (b == 2) {
      saver = std::thread([&] {
        LilvState* state =
            lilv_state_new_from_instance(plugin.Plugin(), plugin.Instance(), plugin.Urids().Raw(), nullptr,
                                         nullptr, nullptr, (folder + "/session").c_str(), portValue, &saving,
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        lilv_state_free(state);
        saved.store(true);
      });
      // The overdub goes on once the save is under way, so that it comes
      // before the overdub ends however slowly the thread starts.
      while (!saving.load()) std::this_thread::yield();
    }
    if (overdubbed + static_cast<int32_t>(kRun) > kMostOverdub) plugin.Control("record") = 0;
    if (plugin.Control("record") > 0.0f) overdubbed += static_cast<int32_t>(kRun);
    plugin.Run(kRun, false);
  }
  saver.join();
  EXPECT_EQ(plugin.CountedAllocations(), 0);
  EXPECT_EQ(plugin.CountedFrees(), 0);

  std::string take;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == "take.wav") take = entry.path().string();
  }
  ASSERT_FALSE(take.empty()) << "the take is kept with the state";
  const std::vector<int16_t> samples = DataSamples(take);
  ASSERT_EQ(samples.size(), 2u * kTake);
  // Per frame: 1 with the overdub added, 0 as recorded; both channels alike.
  std::vector<int32_t> added(kTake);
  for (int32_t k = 0; k < kTake; ++k) {
    for (int32_t c = 0; c < 2; ++c) {
      const int16_t sample = samples[2 * static_cast<size_t>(k) + static_cast<size_t>(c)];
      const float a = recorded(k, c);
      const int32_t state = sample == Quantized(a) ? 0 : sample == Quantized(a + kAdded[c]) ? 1 : -1;
      ASSERT_NE(state, -1) << "frame " << k << ", channel " << c;
      if (c == 1) {
        ASSERT_EQ(state, added[k]) << "frame " << k << ": the channels of one instant";
      }
      added[k] = state;
    }
  }
  const auto first = std::find(added.begin(), added.end(), 1);
  const auto end = std::find(first, added.end(), 0);
  EXPECT_EQ(std::find(end, added.end(), 1), added.end()) << "the overdubbed frames are one stretch";
  const auto frames = static_cast<int32_t>(end - first);
  EXPECT_GT(frames, 0) << "the save came during the overdub";
  EXPECT_LT(frames, overdubbed) << "the save came during the overdub";
  EXPECT_EQ(frames % static_cast<int32_t>(kRun), 0) << frames << " frames overdubbed: not between two runs";
}

// "Reload" goes to the worker as well: the file, rewritten on disk, comes
// back in its new length after the run that turned Reload on, and no run
// or response allocates.
TEST(Lv2Files, ReloadReadsTheFileAgainThroughTheWorker) {
  const std::string file = WriteRamp("reload.wav", 12000, 0, 12000, 0);
  HostedPlugin plugin("urn:kestrow:loopcatch");
  plugin.SetFile(0, file);
  plugin.Run(256);
  EXPECT_FLOAT_EQ(Thousands(plugin), 0.0f) << "the load is the worker's, after the run";
  plugin.Run(256);
  EXPECT_FLOAT_EQ(Thousands(plugin), 12.0f);
  WriteRamp("reload.wav", 7000, 0, 7000, 0);
  plugin.Run(256);
  EXPECT_FLOAT_EQ(Thousands(plugin), 12.0f);
  plugin.Control("reload") = 1;
  plugin.Run(256);
  plugin.Control("reload") = 0;
  plugin.Run(256);
  EXPECT_FLOAT_EQ(Thousands(plugin), 7.0f);
  EXPECT_EQ(plugin.ToldFile(), file);
  EXPECT_EQ(plugin.CountedAllocations(), 0);
  EXPECT_EQ(plugin.CountedFrees(), 0);
}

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

}  // namespace
}  // namespace lv2test
