// Loopcatch in a host's session: what a state save stores, what reopening
// does, and that nothing the user made is overwritten or lost on the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LilvRig.h"
#include "StateRecorder.h"
#include "TestPaths.h"
#include "WavefileBytes.h"

namespace lv2test {
namespace {

constexpr const char* kUri = "urn:kestrow:loopcatch";
constexpr uint32_t kRun = 512;

void Input(HostedPlugin& plugin, Noise* noise) {
  for (uint32_t i = 0; i < kRun; ++i) {
    const float x = noise != nullptr ? noise->Next() : 0.0f;
    plugin.Data(plugin.Index("l_input_mono"))[i] = x;
    plugin.Data(plugin.Index("r_input"))[i] = -0.5f * x;
  }
}

// A new take of `runs` runs of noise (Record on, then off for one run).
void RecordTake(HostedPlugin& plugin, Noise& noise, int32_t runs) {
  plugin.Control("autorec") = 0;
  plugin.Control("release_ms") = 0;
  plugin.Control("record") = 1;
  for (int32_t r = 0; r < runs; ++r) {
    Input(plugin, &noise);
    plugin.Run(kRun);
  }
  plugin.Control("record") = 0;
  Input(plugin, nullptr);
  plugin.Run(kRun);
}

// A small stereo 16-bit file, left k, right -k at frame k.
void WriteFile(const std::string& path, int32_t frames) {
  std::vector<int16_t> samples;
  for (int32_t k = 0; k < frames; ++k) {
    samples.push_back(static_cast<int16_t>(k));
    samples.push_back(static_cast<int16_t>(-k));
  }
  using namespace wavebytes;
  ASSERT_TRUE(Save(path, Riff({Chunk("fmt ", Pcm16(2)), Chunk("data", Samples(samples))})));
}

bool Waited(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Both play from a gate on with release 0 for `runs` runs: the first makes
// more than `least` of sound (the sum of its outputs' magnitudes) and the
// second plays the same to the 16-bit file's resolution.
void ExpectPlaysAlike(HostedPlugin& a, HostedPlugin& b, int32_t runs, double least, const std::string& what) {
  double largest = 0.0;
  double sound = 0.0;
  for (int32_t r = 0; r < runs; ++r) {
    for (HostedPlugin* p : {&a, &b}) {
      p->Control("gate") = 1;
      p->Control("release_ms") = 0;
      Input(*p, nullptr);
      p->Run(kRun);
    }
    for (const char* out : {"l_output_mono", "r_output"}) {
      for (uint32_t i = 0; i < kRun; ++i) {
        const double x = a.Data(a.Index(out))[i];
        largest = std::max(largest, std::fabs(x - b.Data(b.Index(out))[i]));
        sound += std::fabs(x);
      }
    }
  }
  EXPECT_GT(sound, least) << what;
  EXPECT_LE(largest, 1.0 / 32768.0) << what;
}

// A trigger a host leaves at 1 after a press, kept with the session: taking
// the session's state back (before activation, while running, or as a
// preset of port values alone), activating and running write nothing; the
// file keeps the take "Save" wrote to it, and the session's own take plays.
TEST(Lv2Session, ReopeningASessionWithSaveLeftOnWritesNoFile) {
  const std::string folder = testpaths::FreshFolder("session-open");
  const std::string file = folder + "/loop.wav";
  WriteFile(file, 3000);
  const wavebytes::Bytes original = wavebytes::Load(file);
  HostedPlugin first(kUri);
  Noise noise(21);
  first.SetFile(0, file);
  first.Run(kRun);
  RecordTake(first, noise, 20);  // take A
  first.Control("save") = 1;
  first.Run(kRun);
  ASSERT_TRUE(Waited([&] { return wavebytes::Load(file) != original; })) << "Save writes take A";
  const wavebytes::Bytes takeA = wavebytes::Load(file);
  RecordTake(first, noise, 30);  // take B, "Save" still at 1
  StateRecorder state;
  ASSERT_EQ(state.Save(first, folder + "/state"), LV2_STATE_SUCCESS);
  ASSERT_EQ(state.Ports()["save"], 1.0f);
  state.Ports()["reload"] = 1.0f;  // a Reload left on too
  first.Control("gate") = 1;       // the module shows a take's frames once it plays
  first.Run(kRun);
  const float takeB = first.Control("samples_1000s");  // seconds
  ASSERT_GT(takeB, 0.3f);

  enum Way { kBeforeActivation, kWhileRunning, kPortsAlone };
  for (const Way way : {kBeforeActivation, kWhileRunning, kPortsAlone}) {
    {
      HostedPlugin second(kUri);
      if (way == kBeforeActivation) lilv_instance_deactivate(second.Instance());
      for (int32_t r = 0; way != kBeforeActivation && r < 3; ++r) second.Run(kRun);
      StateRecorder preset = state;
      if (way == kPortsAlone) preset.Clear();
      ASSERT_EQ(preset.Restore(second), LV2_STATE_SUCCESS);
      if (way == kBeforeActivation) lilv_instance_activate(second.Instance());
      for (int32_t r = 0; r < 20; ++r) second.Run(kRun);
      second.Control("gate") = 1;
      second.Run(kRun);
      if (way != kPortsAlone) {
        EXPECT_EQ(second.Control("samples_1000s"), takeB) << "way " << way;
      }
    }  // its save worker has written everything it was given
    EXPECT_EQ(wavebytes::Load(file), takeA) << "way " << way << ": the file was written over";
  }
}

// With the engine stopped (the instance active, no run coming) a save
// stores the take promptly, and a new instance restored from it plays it.
TEST(Lv2Session, ASaveWithNoRunStoresTheTakePromptly) {
  const std::string folder = testpaths::FreshFolder("session-no-run");
  HostedPlugin first(kUri);
  Noise noise(5);
  RecordTake(first, noise, 30);
  StateRecorder state;
  const auto start = std::chrono::steady_clock::now();
  const LV2_State_Status status = state.Save(first, folder);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(status, LV2_STATE_SUCCESS);
  EXPECT_LT(seconds, 1.0) << "save() waits for no run";
  ASSERT_FALSE(state.Path("#take").empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(state.Path("#take")));
  HostedPlugin second(kUri);
  ASSERT_EQ(state.Restore(second), LV2_STATE_SUCCESS);
  ExpectPlaysAlike(first, second, 20, 100.0, "");
}

// A host whose runs come further apart than a save waits for one (here
// every 100 ms, on their own thread): the save claims the module between
// two runs, a run meanwhile leaves it alone, and the take is stored.
TEST(Lv2Session, ASaveBetweenSlowRunsClaimsTheModule) {
  const std::string folder = testpaths::FreshFolder("session-slow-runs");
  HostedPlugin first(kUri);
  Noise noise(37);
  RecordTake(first, noise, 30);
  std::atomic<bool> saved{false};
  std::atomic<int32_t> runs{0};
  double longest = 0.0;  // seconds, of one run
  std::thread host([&] {
    while (!saved.load()) {
      const auto start = std::chrono::steady_clock::now();
      Input(first, &noise);
      first.Run(kRun);
      longest =
          std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      runs.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the host's slow period
    }
  });
  ASSERT_TRUE(Waited([&] { return runs.load() > 0; }));
  StateRecorder state;
  const LV2_State_Status status = state.Save(first, folder);
  saved.store(true);
  host.join();
  EXPECT_EQ(status, LV2_STATE_SUCCESS);
  EXPECT_LT(longest, 1.0) << "no run waits for the save";
  ASSERT_FALSE(state.Path("#take").empty());
  HostedPlugin second(kUri);
  ASSERT_EQ(state.Restore(second), LV2_STATE_SUCCESS);
  ExpectPlaysAlike(first, second, 20, 100.0, "");
}

// A reopened session plays as the saved one would have from its next gate:
// the take's points are those its point inputs give it now (with the snap
// of a new play), whether it played before the save or not, and whichever
// loop mode and direction; through the loop seam, to the 16-bit file's
// resolution.
TEST(Lv2Session, AReopenedTakePlaysAsTheSavedOneWould) {
  struct Case {
    const char* name;
    bool playedBefore;  // at loop point 30 %, then the point moved
    float loop;         // 0 Off, 1 On, 2 Alternating
    float pitch;        // semitones
    float reverse;      // 1 plays backwards
    float loopPoint;    // percent of the take, at the save
  };
  const Case cases[] = {
      {"never played", false, 1, 0, 0, 50},
      {"played at another loop point", true, 1, 0, 0, 60},
      {"never played, alternating, backwards", false, 2, 0, 1, 40},
      {"played, loop off, faster", true, 0, 12, 0, 50},
  };
  for (const Case& c : cases) {
    const std::string folder = testpaths::FreshFolder("session-points");
    HostedPlugin first(kUri);
    Noise noise(9);
    first.Control("loop") = c.loop;
    first.Control("pitch_speed") = c.pitch;
    first.Control("reverse") = c.reverse;
    RecordTake(first, noise, 30);
    if (c.playedBefore) {
      first.Control("loop_point") = 30;
      first.Control("gate") = 1;
      for (int32_t r = 0; r < 40; ++r) first.Run(kRun);
      first.Control("gate") = 0;
      first.Run(kRun);
    }
    first.Control("loop_point") = c.loopPoint;
    first.Run(kRun);
    lilv_instance_deactivate(first.Instance());  // no run beside the save
    StateRecorder state;
    ASSERT_EQ(state.Save(first, folder), LV2_STATE_SUCCESS) << c.name;
    lilv_instance_activate(first.Instance());
    HostedPlugin second(kUri);
    ASSERT_EQ(state.Restore(second), LV2_STATE_SUCCESS) << c.name;
    ExpectPlaysAlike(first, second, 80, 100.0, c.name);
  }
}

// The take stays unsaved until a save of it has landed: a "File Name" that
// does not load, or a "Save" whose file cannot be written, leaves it to the
// next state save, which keeps it; a new instance restored from it plays it.
TEST(Lv2Session, ATakeNotInAFileIsKeptWithTheState) {
  enum Fault { kMissingFile, kNotASoundFile, kSaveFolderGone };
  for (const Fault fault : {kMissingFile, kNotASoundFile, kSaveFolderGone}) {
    const std::string folder = testpaths::FreshFolder("session-unsaved");
    const std::string files = folder + "/files";
    std::filesystem::create_directories(files);
    HostedPlugin first(kUri);
    Noise noise(13);
    if (fault == kSaveFolderGone) {
      WriteFile(files + "/loop.wav", 3000);
      first.SetFile(0, files + "/loop.wav");
      first.Run(kRun);
      RecordTake(first, noise, 30);
      std::filesystem::remove_all(files);
      first.Control("save") = 1;
      first.Run(kRun);
      first.Control("save") = 0;
      first.Run(kRun);
    } else {
      RecordTake(first, noise, 30);
      if (fault == kNotASoundFile) std::ofstream(files + "/notes.wav") << "not a sound file\n";
      first.SetFile(0, files + (fault == kMissingFile ? "/missing.wav" : "/notes.wav"));
      first.Run(kRun);
      first.Run(kRun);
    }
    StateRecorder state;
    ASSERT_EQ(state.Save(first, folder + "/state"), LV2_STATE_SUCCESS) << "fault " << fault;
    ASSERT_FALSE(state.Path("#take").empty()) << "fault " << fault << ": the take is kept";
    HostedPlugin second(kUri);
    ASSERT_EQ(state.Restore(second), LV2_STATE_SUCCESS);
    ExpectPlaysAlike(first, second, 10, 10.0, "fault " + std::to_string(fault));
  }
}

// A "Save" that lands takes the take out of the state: the file holds it.
TEST(Lv2Session, ATakeSavedToItsFileIsNotKeptAgain) {
  const std::string folder = testpaths::FreshFolder("session-saved");
  const std::string file = folder + "/loop.wav";
  WriteFile(file, 3000);
  HostedPlugin plugin(kUri);
  Noise noise(17);
  plugin.SetFile(0, file);
  plugin.Run(kRun);
  RecordTake(plugin, noise, 30);
  StateRecorder state;
  ASSERT_EQ(state.Save(plugin, folder + "/before"), LV2_STATE_SUCCESS);
  EXPECT_FALSE(state.Path("#take").empty()) << "recorded since the load";
  const wavebytes::Bytes loaded = wavebytes::Load(file);
  plugin.Control("save") = 1;
  ASSERT_TRUE(Waited([&] {
    plugin.Run(kRun);
    return wavebytes::Load(file) != loaded;
  })) << "Save writes the take";
  EXPECT_TRUE(Waited([&] {
    plugin.Run(kRun);
    return state.Save(plugin, folder + "/after") == LV2_STATE_SUCCESS && state.Path("#take").empty();
  })) << "the take stays kept with the state once its file holds it";
  EXPECT_EQ(state.Path("#file_name"), file);
}

// A state save that cannot store the take (the disk full: a file-size
// limit, so writes beyond it fail as on a full disk; or no state:makePath)
// answers an error and stores no take; the take stays unsaved, and the next
// save that can stores it.
TEST(Lv2Session, AStateSaveThatCannotStoreTheTakeFails) {
  const std::string folder = testpaths::FreshFolder("session-full");
  HostedPlugin plugin(kUri);
  Noise noise(19);
  RecordTake(plugin, noise, 30);  // 15360 frames, 61 kB
  StateRecorder state;
  EXPECT_NE(state.Save(plugin, folder + "/nowhere", false), LV2_STATE_SUCCESS) << "no makePath";
  EXPECT_TRUE(state.Path("#take").empty());

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{16384, limit.rlim_max};
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const LV2_State_Status full = state.Save(plugin, folder + "/full");
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(full, LV2_STATE_ERR_NO_SPACE);
  EXPECT_TRUE(state.Path("#take").empty());

  ASSERT_EQ(state.Save(plugin, folder + "/room"), LV2_STATE_SUCCESS);
  ASSERT_FALSE(state.Path("#take").empty());
  HostedPlugin second(kUri);
  ASSERT_EQ(state.Restore(second), LV2_STATE_SUCCESS);
  ExpectPlaysAlike(plugin, second, 10, 10.0, "");
}

// Saves of a take that did not change store the file of the first: the host
// keeps one copy; a changed take is written again.
TEST(Lv2Session, AnUnchangedTakeIsWrittenOnce) {
  const std::string folder = testpaths::FreshFolder("session-once");
  HostedPlugin plugin(kUri);
  Noise noise(23);
  RecordTake(plugin, noise, 30);
  StateRecorder state;
  ASSERT_EQ(state.Save(plugin, folder + "/1"), LV2_STATE_SUCCESS);
  const std::string first = state.Path("#take");
  ASSERT_EQ(first, folder + "/1/take.wav");
  for (int32_t r = 0; r < 5; ++r) plugin.Run(kRun);  // playing nothing, recording nothing
  ASSERT_EQ(state.Save(plugin, folder + "/2"), LV2_STATE_SUCCESS);
  EXPECT_EQ(state.Path("#take"), first);
  EXPECT_FALSE(std::filesystem::exists(folder + "/2/take.wav"));
  HostedPlugin second(kUri);
  ASSERT_EQ(state.Restore(second), LV2_STATE_SUCCESS);
  ExpectPlaysAlike(plugin, second, 10, 10.0, "");

  RecordTake(plugin, noise, 20);
  ASSERT_EQ(state.Save(plugin, folder + "/3"), LV2_STATE_SUCCESS);
  EXPECT_EQ(state.Path("#take"), folder + "/3/take.wav");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/3/take.wav"));
}

// Through lilv, as Ardour saves a session into a new state folder each
// time: the second state links the first's take.wav, and plays from it.
TEST(Lv2Session, LilvKeepsOneCopyOfAnUnchangedTake) {
  const std::string folder = testpaths::FreshFolder("session-lilv-once");
  std::filesystem::create_directories(folder + "/link");
  HostedPlugin plugin(kUri);
  Noise noise(29);
  RecordTake(plugin, noise, 30);
  for (const char* state : {"/state1", "/state2"}) {
    const std::string dir = folder + state;
    LilvState* saved = lilv_state_new_from_instance(plugin.Plugin(), plugin.Instance(), plugin.Urids().Raw(),
                                                    (folder + "/scratch").c_str(), (folder + "/copy").c_str(),
                                                    (folder + "/link").c_str(), dir.c_str(), nullptr, nullptr,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(lilv_state_save(World(), plugin.Urids().Raw(), plugin.Urids().RawUnmap(), saved, nullptr,
                              dir.c_str(), "state.ttl"),
              0);
    lilv_state_free(saved);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/state1/take.wav")));
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/state2/take.wav")) << "no second copy";
  HostedPlugin second(kUri);
  LilvState* reopened = lilv_state_new_from_file(World(), second.Urids().Raw(), nullptr,
                                                 (folder + "/state2/state.ttl").c_str());
  ASSERT_NE(reopened, nullptr);
  lilv_state_restore(reopened, second.Instance(), nullptr, nullptr, 0, nullptr);
  lilv_state_free(reopened);
  ExpectPlaysAlike(plugin, second, 10, 10.0, "");
}

}  // namespace
}  // namespace lv2test
