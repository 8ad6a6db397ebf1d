// Loopcatch's files and session state in a lilv host: the file parameter and
// Reload through the worker, a take recorded in the session through save and
// restore with its points, and a state save beside an overdub.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <lv2/state/state.h>

#include "LilvRig.h"
#include "TestPaths.h"
#include "WavefileBytes.h"

namespace lv2test {
namespace {

// "samples_1000s", the take's length in seconds, in thousands of frames.
float Thousands(HostedPlugin& plugin) {
  return static_cast<float>(plugin.Control("samples_1000s") * kRate / 1000.0);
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

}  // namespace
}  // namespace lv2test
