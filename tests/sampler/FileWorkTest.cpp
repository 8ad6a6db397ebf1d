// The hand-overs between Loopcatch's owner and its file workers, compiled
// straight from the module's sources: the races they guard against (two
// reloads whose workers finish in the other order, saves queued while a
// copy runs) cannot be timed through the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../sampler/FileReader.h"
#include "../../sampler/LoadJob.h"
#include "../../sampler/SampleBuffers.h"
#include "../../sampler/SampleStore.h"
#include "../../sampler/SaveJob.h"
#include "../../sampler/SaveSnapshot.h"
#include "../../sampler/SaveWorker.h"
#include "../../sampler/StoreRef.h"
#include "../../sampler/Wavefile.h"
#include "TestPaths.h"
#include "WaveFiles.h"
#include "WavefileBytes.h"

namespace {

struct Order {
  const char* name;
  std::vector<uint32_t> finished;  // serials in the order their workers finish
  uint32_t kept;                   // the serial the owner must find
};

TEST(SampleStore, OfTwoFinishedLoadsTheNewerWaitsForTheOwner) {
  const Order orders[] = {
      {"in order", {7, 8}, 8},
      {"newer first", {8, 7}, 8},
      {"three, newest in the middle", {7, 9, 8}, 9},
      {"across the serial wrap", {0, 0xFFFFFFFFu}, 0},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    const StoreRef store = StoreRef::Create();
    for (uint32_t serial : order.finished) store->PublishLoad(new LoadJob("none.wav", 0, serial));
    LoadJob* taken = store->TakeLoad();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->serial, order.kept);
    EXPECT_EQ(store->TakeLoad(), nullptr);
    delete taken;
  }
}

// Buffers of `frames` frames holding `value` in both channels, made current
// in `store` (a new generation: a new take).
void InstallTake(SampleStore& store, int32_t frames, float value) {
  SampleBuffers* buffers = SampleBuffers::Create(frames);
  ASSERT_NE(buffers, nullptr);
  for (int32_t n = 0; n < frames; ++n) buffers->Left()[n] = buffers->Right()[n] = value;
  store.Install(buffers);
}

// An owner and its followers drop their references in any order, one of
// them carried through an instance's slot as a bare pointer: the store and
// its take stay whole while any reference does (the asan build sees an early
// or a second delete, and a store left behind).
TEST(StoreRef, TheStoreLivesWhileAnyReferenceDoes) {
  std::mt19937 random(19);
  for (int round = 0; round < 24; ++round) {
    std::vector<StoreRef> refs;
    refs.push_back(StoreRef::Create());
    ASSERT_TRUE(refs[0]);
    InstallTake(*refs[0], 64, 0.25f);
    for (int i = 0; i < 3; ++i) refs.push_back(StoreRef::Share(refs[0].Get()));
    std::atomic<SampleStore*> slot{refs[1].Release()};  // a follower's slot holds its reference
    refs[1] = StoreRef::Adopt(slot.exchange(nullptr));
    std::shuffle(refs.begin(), refs.end(), random);
    while (!refs.empty()) {
      refs.pop_back();
      for (const StoreRef& held : refs) {
        ASSERT_EQ(held.Get(), refs.front().Get());
        const BufferUse<SampleBuffers> use = held->Acquire();
        ASSERT_TRUE(use);
        EXPECT_EQ(use->Left()[63], 0.25f);
      }
    }
  }
  EXPECT_FALSE(StoreRef::Share(nullptr));
}

// The recorder overwrites every frame of the take, in the order a take, an
// overdub from the middle or a wrapping overdub would, while the worker copies:
// the snapshot holds the take as it was at Begin, whichever thread reached
// each stretch first (the tsan build checks the hand-over).
TEST(SaveSnapshot, HoldsTheTakeAsItWasWhileTheRecorderOverwritesIt) {
  constexpr int32_t kFrames = 100000;
  constexpr int kRounds = 8;  // the two threads meet on other stretches each time
  const int32_t starts[] = {0, kFrames / 2, kFrames - 300};
  for (int round = 0; round < kRounds * 3; ++round) {
    const int32_t start = starts[round % 3];
    SCOPED_TRACE(start);
    SampleBuffers* take = SampleBuffers::Create(kFrames);
    ASSERT_NE(take, nullptr);
    for (int32_t n = 0; n < kFrames; ++n) {
      take->Left()[n] = static_cast<float>(n);
      take->Right()[n] = -static_cast<float>(n);
    }
    SaveSnapshot* snapshot = SaveSnapshot::Create(kFrames);
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->Begin(BufferUse<SampleBuffers>::Begin(take), kFrames), kFrames);
    std::thread worker([snapshot] { snapshot->Fill(); });
    for (int32_t i = 0; i < kFrames; ++i) {
      const int32_t n = (start + i) % kFrames;
      snapshot->Preserve(take->Left(), n);
      std::atomic_ref<float>(take->Left()[n]).store(0.5f, std::memory_order_relaxed);
      std::atomic_ref<float>(take->Right()[n]).store(0.5f, std::memory_order_relaxed);
    }
    worker.join();
    EXPECT_TRUE(snapshot->Complete());
    EXPECT_EQ(take->users.load(), 0);  // the copy let go of the take
    for (int32_t n = 0; n < kFrames; ++n) {
      ASSERT_EQ(snapshot->Left()[n], static_cast<float>(n)) << n;
      ASSERT_EQ(snapshot->Right()[n], -static_cast<float>(n)) << n;
    }
    delete snapshot;
    delete take;
  }
}

void Queue(SaveWorker& saver, const std::string& path, int32_t frames) {
  SaveJob job;
  std::snprintf(job.path, sizeof job.path, "%s", path.c_str());
  job.rate = 44100;
  job.frames = frames;
  std::shared_ptr<FileReader> held;
  saver.Save(job, held);
  EXPECT_NE(held, nullptr);  // the module holds a file after a save
}

// The worker writes the saves in the order they were asked for, each of the
// take as it was then: of two saves of one file the newer stays, a save to
// another file lands too.
TEST(SaveWorker, SavesLandInOrderEachWithItsTake) {
  const std::filesystem::path folder = testpaths::FreshFolder("save-order");
  const std::string a = (folder / "a.wav").string();
  const std::string b = (folder / "b.wav").string();
  constexpr int32_t kCapacity = 400000;
  const StoreRef store = StoreRef::Create();
  {
    SaveWorker saver;
    ASSERT_TRUE(saver.Start(kCapacity, store.Get()));
    // Two takes told apart by their samples: 0.25 (8192) and 0.5 (16384).
    InstallTake(*store, kCapacity, 0.25f);
    Queue(saver, a, kCapacity);
    saver.Step();
    InstallTake(*store, kCapacity, 0.5f);
    Queue(saver, a, 1000);
    Queue(saver, b, 2000);
    for (int i = 0; i < 20000 && !(wavebytes::Load(b).size() == 116u + 4 * 2000); ++i) {
      saver.Step();
      store->FreeRetired();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  const wavebytes::Bytes fileA = wavebytes::Load(a);
  const wavebytes::Bytes fileB = wavebytes::Load(b);
  ASSERT_EQ(fileA.size(), 116u + 4 * 1000);
  ASSERT_EQ(fileB.size(), 116u + 4 * 2000);
  EXPECT_EQ(wavebytes::Word16(fileA, 116), 16384);
  EXPECT_EQ(wavebytes::Word16(fileB, 116 + 4 * 1999), 16384);
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

// Saves replace one file again and again while readers open it: a load
// (FileReader and Wavefile, as "Reload" reads) and a plain reader (stdio, as another program
// reads, now and then) find the old file or the new one, complete, never the
// file missing or short; the load never finds it locked; and the readers
// never keep a save from landing. (On Windows a reader that does not share
// deletion, as stdio does not, can meet a sharing violation in the instant of
// a replacement, whatever saves the file: that is not counted.)
TEST(SaveWorker, ReadersMeetACompleteFileWhileSavesReplaceIt) {
  const std::filesystem::path folder = testpaths::FreshFolder("replace-while-read");
  const std::string path = (folder / "take.wav").string();
  constexpr int32_t kFrames = 20000;
  constexpr int kSaves = 60;
  std::vector<float> left(kFrames, 0.25f);
  std::vector<float> right(kFrames, -0.25f);
  SaveJob job;
  job.rate = 44100;
  ASSERT_TRUE(SaveWorker::WriteFile(job, path.c_str(), left.data(), right.data(), kFrames));
  std::atomic<bool> done{false};
  std::atomic<int> loadsFailed{0};
  std::atomic<int> reads{0};
  std::thread loader([&] {
    while (!done.load()) {
      LoadedWave file;
      std::vector<float> l(kFrames + 1);
      std::vector<float> r(kFrames + 1);
      if (file.Open(path.c_str()) != WaveResult::Ok ||
          file.Read(l.data(), r.data(), kFrames + 1) != kFrames) {
        ++loadsFailed;
      }
    }
  });
  std::atomic<int> missing{0};
  std::atomic<int> shortRead{0};
  std::thread reader([&] {
    std::vector<char> bytes(116 + 4 * kFrames + 1);
    while (!done.load()) {
      errno = 0;
      FILE* f = std::fopen(path.c_str(), "rb");
      if (f == nullptr) {
        if (errno == ENOENT) ++missing;
      } else {
        if (std::fread(bytes.data(), 1, bytes.size(), f) != 116u + 4 * kFrames) ++shortRead;
        std::fclose(f);
      }
      ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int landed = 0;
  for (int i = 0; i < kSaves; ++i)
    landed += SaveWorker::WriteFile(job, path.c_str(), left.data(), right.data(), kFrames) ? 1 : 0;
  done = true;
  loader.join();
  reader.join();
  EXPECT_EQ(landed, kSaves);
  EXPECT_EQ(loadsFailed.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(shortRead.load(), 0) << "of " << reads.load() << " reads";
}

// What the worker writes for a save: the job's rate and points in the
// header, the frames after it; a save it cannot write whole (no channels, a
// take too long for the RIFF size, a negative count) leaves the file it
// would replace as it was and nothing beside it.
TEST(SaveWorker, WriteFileWritesTheJobsValuesOrLeavesTheOldFile) {
  const std::filesystem::path folder = testpaths::FreshFolder("write-file");
  const std::string path = (folder / "take.wav").string();
  const wavebytes::Bytes old = wavebytes::Riff({wavebytes::Chunk("fmt ", wavebytes::Pcm16(1)),
                                                wavebytes::Chunk("data", wavebytes::Samples({1, 2, 3}))});
  SaveJob job;
  job.rate = 48000;
  job.startPoint = 9;
  job.loopStart = 3;
  job.loopEnd = 7;
  job.loopType = 1;
  const std::vector<float> left = {0.5f, -0.25f};
  const std::vector<float> right = {0.25f, 1.0f};
  struct Case {
    const char* name;
    const float* left;
    const float* right;
    int32_t frames;
    bool written;
  };
  const Case cases[] = {
      {"two frames", left.data(), right.data(), 2, true},
      {"no frames: the header alone", nullptr, nullptr, 0, true},
      {"no left channel", nullptr, right.data(), 2, false},
      {"no right channel", left.data(), nullptr, 2, false},
      {"negative count", left.data(), right.data(), -1, false},
      {"beyond the RIFF size", left.data(), right.data(), static_cast<int32_t>(Wavefile::kMaxFrames) + 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wavebytes::Save(path, old));
    EXPECT_EQ(SaveWorker::WriteFile(job, path.c_str(), c.left, c.right, c.frames), c.written);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    const wavebytes::Bytes file = wavebytes::Load(path);
    if (!c.written) {
      EXPECT_EQ(file, old);
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(c.frames);
    ASSERT_EQ(file.size(), 116u + 4u * n);
    EXPECT_EQ(wavebytes::Word32(file, 4), 108u + 4u * n);
    EXPECT_EQ(wavebytes::Word32(file, 24), 48000u);                    // samples per second
    EXPECT_EQ(wavebytes::Word32(file, 52), 1000000000u / 48000u);      // sample period, ns
    EXPECT_EQ(wavebytes::Word32(file, 84), 1u);                        // loop type
    EXPECT_EQ(wavebytes::Word32(file, 88), 3u);                        // loop start
    EXPECT_EQ(wavebytes::Word32(file, 92), 7u);                        // loop end
    EXPECT_EQ(static_cast<int32_t>(wavebytes::Word32(file, 104)), 9);  // start point
    EXPECT_EQ(wavebytes::Word32(file, 112), 4u * n);
    // x 32767, to the nearest: 16383.5 to even, -8191.75, 8191.75, 32767.
    const int16_t samples[] = {16384, 8192, -8192, 32767};
    for (uint32_t k = 0; k < 2 * n; ++k) EXPECT_EQ(wavebytes::Word16(file, 116 + 2 * k), samples[k]) << k;
  }
}

}  // namespace
