// Loopcatch's LV2 form with the files DAW users have (24-bit, 32-bit and
// float WAV, FLAC, AIFF, written here with libsndfile) at other rates than
// the session's, a file that cannot be loaded, and the factory presets of
// every plug-in applied as a lilv host applies them.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/presets/presets.h>
#include <sndfile.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "LilvRig.h"
#include "Measure.h"
#include "TestPaths.h"
#include "WavefileBytes.h"

namespace lv2test {
namespace {

constexpr double kHz = 441.0;
constexpr double kFileRate = 44100.0;
constexpr int32_t kFileFrames = 44100;  // one second

// A stereo file of the sine at 44100 Hz, written by libsndfile.
std::string WriteSine(const std::string& name, int format) {
  const std::string path = testpaths::Scratch() + "/" + name;
  SF_INFO info{};
  info.samplerate = static_cast<int>(kFileRate);
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    throw std::runtime_error("libsndfile cannot write " + path + ": " + sf_strerror(nullptr));
  std::vector<float> frames;
  for (int32_t k = 0; k < kFileFrames; ++k) {
    frames.push_back(Sine(kHz, kFileRate, k));
    frames.push_back(Sine(kHz, kFileRate, k));
  }
  sf_writef_float(file, frames.data(), kFileFrames);
  sf_close(file);
  return path;
}

// The host's log: every message the plug-in prints.
struct Log {
  static int Print(LV2_Log_Handle handle, LV2_URID, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = Vprint(handle, 0, format, args);
    va_end(args);
    return n;
  }
  static int Vprint(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
    char text[1024];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    static_cast<Log*>(handle)->messages.emplace_back(text);
    return n;
  }
  std::vector<std::string> messages;
  LV2_Log_Log log{this, &Print, &Vprint};
  LV2_Feature feature{LV2_LOG__log, &log};
};

// Loads `path` through the file parameter: the worker reads it after the run.
void Load(HostedPlugin& plugin, const std::string& path) {
  plugin.SetFile(0, path);
  int64_t clock = 0;
  Play(plugin, 2, 256, 0.0, clock);
}

struct FileCase {
  const char* name;
  int format;
};

// Whatever the depth and format, the file loads whole and plays at its own
// pitch in a session at 48000 Hz and at 44100 Hz.
TEST(Lv2Files, FilesOfEveryDepthAndFormatPlayAtTheirOwnPitchAtTheSessionsRate) {
  const FileCase kCases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},   {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
  };
  for (const FileCase& c : kCases) {
    const std::string path = WriteSine(c.name, c.format);
    for (const double rate : {48000.0, kFileRate}) {
      HostedPlugin plugin("urn:kestrow:loopcatch", {}, rate);
      Load(plugin, path);
      EXPECT_NEAR(plugin.Control("samples_1000s"), 1.0f, 0.001f)
          << c.name << " at " << rate << ": one second";
      plugin.Control("loop") = 0;
      plugin.Control("gate") = 1;
      int64_t clock = 0;
      const std::vector<float> out = Play(plugin, 80, 512, 0.0, clock, "l_output_mono", rate);
      EXPECT_NEAR(Frequency(std::vector<float>(out.begin(), out.begin() + 40000), rate), kHz, kHz * 0.002)
          << c.name << " at " << rate;
    }
  }
}

// A 24-bit file keeps its 24 bits: at its own rate it plays back within
// the 24-bit step of the sine written, far below a 16-bit step.
TEST(Lv2Files, ATwentyFourBitFileKeepsItsDepth) {
  for (const FileCase& c : {FileCase{"deep24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                            FileCase{"deep.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT}}) {
    HostedPlugin plugin("urn:kestrow:loopcatch");
    Load(plugin, WriteSine(c.name, c.format));
    plugin.Control("loop") = 0;
    plugin.Control("gate") = 1;
    int64_t clock = 0;
    const std::vector<float> out = Play(plugin, 40, 512, 0.0, clock, "r_output");
    for (int32_t k = 0; k < 20000; ++k) {
      ASSERT_NEAR(out[static_cast<size_t>(k)], Sine(kHz, kRate, k), 1.0 / 8388608.0)
          << c.name << " frame " << k;
    }
  }
}

// The loop and start points of a WAV file's "smpl" chunk keep their times
// at the session's rate: a 24-bit file at 44100 Hz with its start at 0.1 s
// and its loop from 0.25 s to 0.75 s, played at 48000 Hz, starts and loops
// there (the playback position in seconds).
TEST(Lv2Files, AFilesPointsKeepTheirTimesAtTheSessionsRate) {
  using namespace wavebytes;
  Bytes data;
  for (int32_t k = 0; k < kFileFrames; ++k) {
    const auto v = static_cast<int32_t>(std::lround(Sine(kHz, kFileRate, k) * 8388607.0));
    for (int c = 0; c < 2; ++c) {
      for (int b = 0; b < 3; ++b)
        data.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF));
    }
  }
  const std::string path = testpaths::Scratch() + "/points24.wav";
  ASSERT_TRUE(Save(path, Riff({Chunk("fmt ", Fmt(1, 2, 44100, 6, 24)),
                               Chunk("smpl", Smpl({{0, 11025, 33074}}, {4410})), Chunk("data", data)})));
  HostedPlugin plugin("urn:kestrow:loopcatch", {}, 48000.0);
  Load(plugin, path);
  plugin.Control("gate") = 1;
  plugin.Control("find_zero_x") = 0;
  int64_t clock = 0;
  Play(plugin, 1, 1, 0.0, clock, "", 48000.0);
  EXPECT_NEAR(plugin.Control("read_pos_1000s"), 0.1f, 0.001f) << "starts at the start point";
  float lowest = 10.0f;
  float highest = 0.0f;
  for (int32_t r = 0; r < 4000; ++r) {
    Play(plugin, 1, 48, 0.0, clock, "", 48000.0);
    const float at = plugin.Control("read_pos_1000s");
    if (clock > 48000) {
      lowest = std::min(lowest, at);
      highest = std::max(highest, at);
    }
  }
  // Within a millisecond of sampling and the snap to a zero crossing of the
  // 441 Hz sine (2.3 ms apart); the unscaled points would be 0.230 s and 0.689 s.
  EXPECT_NEAR(lowest, 0.25f, 0.0035f) << "loops from the loop start";
  EXPECT_NEAR(highest, 0.75f, 0.0035f) << "to the loop end";
}

// A file that cannot be loaded is named in the host's log, and nothing
// changes: the take and the file in use stay.
TEST(Lv2Files, AFileThatCannotBeLoadedIsLoggedAndChangesNothing) {
  Log log;
  HostedPlugin plugin("urn:kestrow:loopcatch", {&log.feature});
  const std::string good = WriteSine("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  Load(plugin, good);
  ASSERT_NEAR(plugin.Control("samples_1000s"), 1.0f, 0.001f);
  const std::string bad = testpaths::Scratch() + "/notes.wav";
  ASSERT_TRUE(wavebytes::Save(bad, wavebytes::Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'}));
  for (const std::string& path : {bad, testpaths::Scratch() + "/missing.wav"}) {
    log.messages.clear();
    Load(plugin, path);
    ASSERT_EQ(log.messages.size(), 1u) << path;
    EXPECT_NE(log.messages[0].find(path), std::string::npos) << log.messages[0];
    EXPECT_NEAR(plugin.Control("samples_1000s"), 1.0f, 0.001f) << "the take stays";
    EXPECT_EQ(plugin.ToldFile(), good);
  }
  plugin.Control("loop") = 0;
  plugin.Control("gate") = 1;
  int64_t clock = 0;
  EXPECT_GT(Rms(Play(plugin, 20, 512, 0.0, clock, "l_output_mono")), 0.3) << "still plays the good file";
}

// The port values a preset holds, as lilv hands them over.
void SetPort(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  auto* plugin = static_cast<HostedPlugin*>(user);
  UridMap& urids = plugin->Urids();
  float v = 0.0f;
  if (type == urids.Map(LV2_ATOM__Float) && size == sizeof(float)) v = *static_cast<const float*>(value);
  if (type == urids.Map(LV2_ATOM__Double) && size == sizeof(double)) {
    v = static_cast<float>(*static_cast<const double*>(value));
  }
  if (type == urids.Map(LV2_ATOM__Int) && size == sizeof(int32_t)) {
    v = static_cast<float>(*static_cast<const int32_t*>(value));
  }
  plugin->Control(symbol) = v;
}

// Every factory preset, applied through lilv, makes sound: Sifter on a sine,
// Loopcatch playing a recorded take with its gate open.
TEST(Lv2Presets, EveryFactoryPresetIsAudible) {
  LilvWorld* world = World();
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNode* label = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label");
  for (const char* uri : {"urn:kestrow:loopcatch", "urn:kestrow:loopcatch-mono", "urn:kestrow:sifter-1",
                          "urn:kestrow:sifter-2", "urn:kestrow:sifter-4"}) {
    const bool sampler = std::string(uri).find("loopcatch") != std::string::npos;
    HostedPlugin probe(uri);
    LilvNodes* presets = lilv_plugin_get_related(probe.Plugin(), presetClass);
    EXPECT_GE(lilv_nodes_size(presets), 6u) << uri;
    LILV_FOREACH(nodes, i, presets) {
      const LilvNode* preset = lilv_nodes_get(presets, i);
      lilv_world_load_resource(world, preset);
      LilvNode* name = lilv_world_get(world, preset, label, nullptr);
      const std::string what = std::string(uri) + " " + (name != nullptr ? lilv_node_as_string(name) : "?");
      lilv_node_free(name);
      HostedPlugin plugin(uri);
      if (sampler) RecordTake(plugin, 2.0, kHz);
      LilvState* state = lilv_state_new_from_world(world, plugin.Urids().Raw(), preset);
      ASSERT_NE(state, nullptr) << what;
      lilv_state_restore(state, plugin.Instance(), &SetPort, &plugin, 0, nullptr);
      lilv_state_free(state);
      if (sampler) plugin.Control("gate") = 1;
      int64_t clock = 0;
      const std::vector<float> out =
          Play(plugin, 90, 512, sampler ? 0.0 : kHz, clock, sampler ? "l_output_mono" : "output");
      EXPECT_GT(Rms(out), 0.05) << what;
    }
    lilv_nodes_free(presets);
  }
  lilv_node_free(presetClass);
  lilv_node_free(label);
}

}  // namespace
}  // namespace lv2test
