// Loopcatch's take files alone, without the module or a host: a take saved
// and loaded back with its points (directly, through the save worker, and
// as a host's state copy), a reload the worker runs, a load a host ran
// itself, and points that cannot play.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../sampler/LoadJob.h"
#include "../../sampler/Player.h"
#include "../../sampler/Recorder.h"
#include "../../sampler/SampleBuffers.h"
#include "../../sampler/SampleStore.h"
#include "../../sampler/StoreRef.h"
#include "../../sampler/TakeFiles.h"
#include "TestPaths.h"

namespace loopcatch {
namespace {

constexpr int32_t kCapacity = 4096;  // frames
constexpr int32_t kTake = 3000;      // frames
constexpr int32_t kRate = 44100;     // Hz

// A value 16-bit WAVE keeps exactly: k / 32768 is written as k (x 32767,
// rounded) and read back as k / 32768.
// A ramp from -2000 / 32768 up, through 0 at frame 2000.
float Sample(int32_t i, int32_t channel) {
  return static_cast<float>((i - 2000) * (channel == 0 ? 1 : -1)) / 32768.0f;
}

// The lead's take: its store with buffers of kCapacity frames, the player
// and recorder, and its files.
struct Lead {
  Lead() : files(player, recorder, store) {
    store.store(StoreRef::Create().Release());  // the lead's reference
    SampleBuffers* buffers = SampleBuffers::Create(kCapacity);
    store.load()->Install(buffers);
    recorder.UseBuffers(player, buffers);
  }
  ~Lead() {
    files.Stop();
    files.ReleaseSpent();
    StoreRef::Adopt(store.exchange(nullptr)).Reset();
  }
  void Record() {
    for (int32_t i = 0; i < kTake; ++i) {
      player.bufferL[i] = Sample(i, 0);
      player.bufferR[i] = Sample(i, 1);
    }
    player.sampleCount = kTake;
    player.startPos = 10.0;
    player.loopPos = 500.0;
    player.endPos = 2500.0;
  }
  void ExpectTake(int32_t start, int32_t loop, int32_t end) const {
    ASSERT_EQ(player.sampleCount, kTake);
    for (int32_t i = 0; i < kTake; ++i) {
      ASSERT_EQ(player.bufferL[i], Sample(i, 0)) << i;
      ASSERT_EQ(player.bufferR[i], Sample(i, 1)) << i;
    }
    EXPECT_EQ(player.startPos, start);
    EXPECT_EQ(player.loopPos, loop);
    EXPECT_EQ(player.endPos, end);
    EXPECT_TRUE(player.fileHeld);
    EXPECT_EQ(store.load()->SampleCount(), kTake);  // followers see it
  }

  Player player;
  Recorder recorder;
  std::atomic<SampleStore*> store{nullptr};
  TakeFiles files;
};

std::string PathIn(const std::string& folder, const char* name) { return folder + "/" + name; }

// Polls `done` (calling `step` between polls) until it holds or ten seconds pass.
template <class Done, class Step>
bool WaitFor(Done done, Step step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
    std::this_thread::yield();
  }
  return true;
}

void SetPath(TakeFiles& files, const std::string& path) {
  char buffer[TakeFiles::kPathSize] = {};
  std::strncpy(buffer, path.c_str(), sizeof buffer - 1);
  files.SetPath(buffer);
}

TEST(TakeFilesTest, ATakeWrittenLoadsBackWithItsPoints) {
  const std::string path = PathIn(testpaths::FreshFolder("takefiles-write"), "take.wav");
  Lead saved;
  saved.Record();
  ASSERT_TRUE(saved.files.WriteTake(path.c_str(), nullptr));
  Lead loaded;
  SetPath(loaded.files, path);
  ASSERT_TRUE(loaded.files.LoadFile());
  loaded.ExpectTake(10, 500, 2500);
}

TEST(TakeFilesTest, ASaveTheWorkerWritesLoadsBack) {
  const std::string folder = testpaths::FreshFolder("takefiles-save");
  const std::string path = PathIn(folder, "saved.wav");
  Lead saved;
  saved.files.Start(kCapacity, kRate);
  saved.Record();
  SetPath(saved.files, path);
  saved.files.StartSave();
  const uint32_t issued = saved.files.SavesIssued();
  EXPECT_GE(issued, 1u);
  EXPECT_TRUE(saved.player.fileHeld);  // a save leaves the points held
  ASSERT_TRUE(WaitFor([&] { return saved.files.SavesLanded() >= issued; }, [&] { saved.files.SaveStep(); }));

  // A reload the worker runs, taken up on the audio thread.
  Lead reloaded;
  reloaded.files.Start(kCapacity, kRate);
  SetPath(reloaded.files, path);
  reloaded.recorder.recording = 1;  // a reload ends a take in progress
  reloaded.files.Reload();
  EXPECT_EQ(reloaded.recorder.recording, 0);
  ASSERT_TRUE(WaitFor([&] { return reloaded.player.sampleCount == kTake; },
                      [&] { reloaded.files.TakeFinishedLoad(); }));
  reloaded.ExpectTake(10, 500, 2500);
}

TEST(TakeFilesTest, AStateCopyWritesTheTakeAsANewPlayWouldSetIt) {
  const std::string path = PathIn(testpaths::FreshFolder("takefiles-copy"), "state.wav");
  Lead saved;
  saved.files.Start(kCapacity, kRate);
  saved.Record();
  // No file held: the points are those the inputs give a new play (1.0 is
  // the end of the take; the snap finds the zero crossing of the sawtooth).
  const TakeFiles::PlayInputs inputs{0.0f, 1.0f, 0.25f, 0.5f};
  ASSERT_TRUE(WaitFor([&] { return saved.files.BeginTakeCopy(&inputs); }, [&] { saved.files.SaveStep(); }));
  std::thread host([&] { EXPECT_TRUE(saved.files.WriteTakeCopy(path.c_str())); });
  host.join();
  EXPECT_FALSE(saved.player.fileHeld);  // a state copy holds no file
  Lead loaded;
  SetPath(loaded.files, path);
  ASSERT_TRUE(loaded.files.LoadFile());
  // The loop point 0.25 x 3001 = 750.25 moves up to the rising crossing at
  // frame 2000; the end, frame 3000 (the first zeroed frame after the
  // take), stays.
  loaded.ExpectTake(0, 2000, 3000);
}

TEST(TakeFilesTest, ALoadAHostRanIsAdoptedAndTheOldBuffersGoToTheHost) {
  const std::string path = PathIn(testpaths::FreshFolder("takefiles-adopt"), "take.wav");
  Lead saved;
  saved.Record();
  ASSERT_TRUE(saved.files.WriteTake(path.c_str(), nullptr));
  Lead host;
  const SampleBuffers* first = host.store.load()->Acquire().Get();  // the use ends here
  LoadJob job(path.c_str(), host.player.bufferSize, 1);
  job.Run();
  ASSERT_TRUE(host.files.AdoptLoad(job, true));
  host.ExpectTake(10, 500, 2500);
  SampleBuffers* retired = host.files.DetachRetired();
  EXPECT_EQ(retired, first);
  host.store.load()->KeepRetired(retired);  // the store frees them at its end
}

TEST(TakeFilesTest, PointsThatCannotPlayGiveWayToTheWholeTake) {
  const std::string path = PathIn(testpaths::FreshFolder("takefiles-points"), "take.wav");
  Lead saved;
  saved.Record();
  saved.player.loopPos = 2500.0;  // the loop point after the end
  saved.player.endPos = 500.0;
  ASSERT_TRUE(saved.files.WriteTake(path.c_str(), nullptr));
  Lead loaded;
  SetPath(loaded.files, path);
  ASSERT_TRUE(loaded.files.LoadFile());
  loaded.ExpectTake(0, 0, kTake);
}

}  // namespace
}  // namespace loopcatch
