// BufferUse, the handle of one counted use of shared buffers, driven alone:
// whatever the sequence of takes, shares, moves, resets and hand-overs
// through a bare pointer, every use counted is given back exactly once, and
// the count always equals the handles that hold one (a plain model beside).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <utility>

#include "../../sampler/BufferUse.h"

namespace {

// A stand-in for the buffers: the count, plus how often it rose and fell.
struct Counted {
  struct Users {
    int32_t value = 0;
    int32_t begun = 0;
    int32_t given = 0;
    std::memory_order lastGiveBack = std::memory_order_relaxed;
    void fetch_add(int32_t n, std::memory_order) {
      value += n;
      ++begun;
    }
    void fetch_sub(int32_t n, std::memory_order order) {
      value -= n;
      ++given;
      lastGiveBack = order;
    }
  } users;
};

TEST(BufferUse, AnEmptyHandleCountsNothing) {
  BufferUse<Counted> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.Get(), nullptr);
  BufferUse<Counted> none = BufferUse<Counted>::Begin(nullptr);
  EXPECT_FALSE(none);
  none.Reset();
  EXPECT_FALSE(none.Share());
}

TEST(BufferUse, EachUseIsGivenBackOnceWithRelease) {
  Counted buffers;
  {
    BufferUse<Counted> first = BufferUse<Counted>::Begin(&buffers);
    BufferUse<Counted> moved(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from handle is empty by contract
    EXPECT_EQ(moved.Get(), &buffers);
    EXPECT_EQ(buffers.users.value, 1);
    moved = std::move(moved);  // a move onto itself keeps the use
    EXPECT_EQ(buffers.users.value, 1);
    moved.Reset();
    moved.Reset();  // an empty handle gives nothing back
    EXPECT_EQ(buffers.users.given, 1);
    EXPECT_EQ(buffers.users.lastGiveBack, std::memory_order_release);
    moved = BufferUse<Counted>::Begin(&buffers);
  }  // the destructor gives the last one back
  EXPECT_EQ(buffers.users.begun, 2);
  EXPECT_EQ(buffers.users.given, 2);
  EXPECT_EQ(buffers.users.value, 0);
}

// Random sequences of every operation over a few handles and two sets of
// buffers, checked after each step against the model: which handle holds a
// use of which buffers.
TEST(BufferUse, RandomSequencesKeepTheCountEqualToTheHandlesHoldingAUse) {
  constexpr int kHandles = 6;
  constexpr int kSteps = 2000;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::array<Counted, 2> buffers{};
    {
      std::array<BufferUse<Counted>, kHandles> handles;
      std::array<int, kHandles> model{};  // -1: empty, else the buffers' index
      model.fill(-1);
      for (int step = 0; step < kSteps; ++step) {
        const int i = static_cast<int>(random() % kHandles);
        const int j = static_cast<int>(random() % kHandles);
        const int b = static_cast<int>(random() % 2);
        switch (random() % 6) {
          case 0:  // a new use into i, replacing what i held
            handles[i] = BufferUse<Counted>::Begin(&buffers[b]);
            model[i] = b;
            break;
          case 1:  // i shares j's use
            handles[i] = handles[j].Share();
            model[i] = model[j];
            break;
          case 2:  // j moves into i
            handles[i] = std::move(handles[j]);
            if (i != j) {
              model[i] = model[j];
              model[j] = -1;
            }
            break;
          case 3:  // i moves into a new handle that then dies
          {
            BufferUse<Counted> passing(std::move(handles[i]));
            model[i] = -1;
            break;
          }
          case 4:
            handles[i].Reset();
            model[i] = -1;
            break;
          case 5:  // j's use travels as a bare pointer and i adopts it
          {
            Counted* carried = handles[j].Release();
            handles[i] = BufferUse<Counted>::Adopt(carried);
            if (i != j) {
              model[i] = model[j];
              model[j] = -1;
            }
            break;
          }
        }
        for (int k = 0; k < 2; ++k) {
          int held = 0;
          for (int h = 0; h < kHandles; ++h) {
            held += model[h] == k ? 1 : 0;
            ASSERT_EQ(handles[h].Get(), model[h] < 0 ? nullptr : &buffers[model[h]]) << "step " << step;
          }
          ASSERT_EQ(buffers[k].users.value, held) << "step " << step;
          ASSERT_EQ(buffers[k].users.begun - buffers[k].users.given, held) << "step " << step;
        }
      }
    }
    for (const Counted& c : buffers) {
      EXPECT_EQ(c.users.value, 0);
      EXPECT_EQ(c.users.begun, c.users.given);
    }
  }
}

// Two threads pass uses of shared buffers back and forth through an atomic
// slot, as the save worker hands the audio thread its ready snapshot; at the
// end every use is back (the tsan build checks the hand-over).
TEST(BufferUse, UsesHandedOverBetweenThreadsAllComeBack) {
  struct Shared {
    std::atomic<int32_t> users{0};
  } buffers;
  std::atomic<Shared*> slot{nullptr};
  constexpr int kRounds = 20000;
  std::atomic<int> taken{0};
  std::thread taker([&] {
    BufferUse<Shared> held;
    while (taken.load(std::memory_order_relaxed) < kRounds) {
      BufferUse<Shared> got = BufferUse<Shared>::Adopt(slot.exchange(nullptr, std::memory_order_acq_rel));
      if (!got) continue;
      held = std::move(got);  // gives the previous one back
      taken.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    BufferUse<Shared> use = BufferUse<Shared>::Begin(&buffers);
    Shared* expected = nullptr;
    while (!slot.compare_exchange_weak(expected, use.Get(), std::memory_order_release)) expected = nullptr;
    (void)use.Release();  // the slot carries it now
  }
  taker.join();
  EXPECT_EQ(buffers.users.load(std::memory_order_acquire), 0);
}

}  // namespace
