// The hand-overs between Loopcatch's owner and its file workers, compiled
// straight from the module's sources: the races they guard against (two
// reloads or two saves whose workers finish in the other order) cannot be
// timed through the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../sampler/LoadJob.h"
#include "../../sampler/SampleStore.h"
#include "../../sampler/SaveJob.h"
#include "../../sampler/Wavefile.h"
#include "TestPaths.h"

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
    auto* store = new SampleStore;
    for (uint32_t serial : order.finished) store->PublishLoad(new LoadJob("none.wav", 0, serial));
    LoadJob* taken = store->TakeLoad();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->serial, order.kept);
    EXPECT_EQ(store->TakeLoad(), nullptr);
    delete taken;
    store->Release();
  }
}

// The first left sample of a saved file, in 16-bit steps.
int32_t FirstSample(const std::string& path) {
  Wavefile file;
  if (file.OpenRead(path.c_str()) != Ok) return -1;
  float left = 0.0f;
  float right = 0.0f;
  if (file.ReadFrames(&left, &right, 1) != 1) return -1;
  return static_cast<int32_t>(left * 32768.0f);
}

TEST(SaveJob, OfTwoSavesTheNewerFileStaysWhicheverFinishesLast) {
  const std::filesystem::path folder = std::filesystem::path(testpaths::Scratch()) / "save-order";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "take.wav").string();
  for (const bool olderLast : {true, false}) {
    SCOPED_TRACE(olderLast ? "older save finishes last" : "older save finishes first");
    SaveJob::Order order;
    // Two takes told apart by their first sample: 0.25 (8192) and 0.5 (16384).
    const float older[2] = {0.25f, 0.25f};
    const float newer[2] = {0.5f, 0.5f};
    std::unique_ptr<SaveJob> first(
        SaveJob::Create(older, older, 2, std::make_shared<Wavefile>(44100, path.c_str()), &order, 1));
    std::unique_ptr<SaveJob> second(
        SaveJob::Create(newer, newer, 2, std::make_shared<Wavefile>(44100, path.c_str()), &order, 2));
    ASSERT_TRUE(first && second);
    if (olderLast) {
      second->Run();
      first->Run();
    } else {
      first->Run();
      second->Run();
    }
    EXPECT_EQ(FirstSample(path), 16384);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  }
}

}  // namespace
