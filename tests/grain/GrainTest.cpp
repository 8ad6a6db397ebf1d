// A Sifter voice, its envelope tables and the random generator, without the
// module around them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "../../grain/EnvelopeShare.h"
#include "../../grain/Grain.h"
#include "../../grain/GrainRandom.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A ring whose slot k holds k: reads show the position they came from.
std::vector<float> Ramp(int32_t size) {
  std::vector<float> ring(static_cast<size_t>(size));
  for (int32_t k = 0; k < size; ++k) ring[static_cast<size_t>(k)] = static_cast<float>(k);
  return ring;
}

std::vector<float> Play(Grain& grain) {
  std::vector<float> out;
  while (grain.Remaining() > 0) {
    grain.Advance();
    out.push_back(grain.Render());
  }
  return out;
}

TEST(GrainVoice, StartsTheGivenDistanceBehindTheNewestSample) {
  std::vector<float> ring = Ramp(1024);
  Grain grain(ring.data(), 1023);
  // 99.6 samples: L = 100, and the grain starts 100 samples before slot 499.
  EXPECT_EQ(grain.Start(500, 1.0f, 0.0f, 0.0f, 99.6f, 0), 100);
  EXPECT_EQ(grain.Remaining(), 100);
  std::vector<float> out = Play(grain);
  ASSERT_EQ(out.size(), 100u);
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], 399.0f + static_cast<float>(k));
}

TEST(GrainVoice, AllowanceMovesOnlyTheStart) {
  std::vector<float> ring = Ramp(4096);
  Grain grain(ring.data(), 4095);
  // (99.6 + 0.5) × (1 + 2) = 300.3: 300 back, still 100 samples at speed 1.
  EXPECT_EQ(grain.Start(3000, 1.0f, 0.0f, 2.0f, 99.6f, 0), 300);
  std::vector<float> out = Play(grain);
  ASSERT_EQ(out.size(), 100u);
  EXPECT_EQ(out.front(), 2699.0f);
  EXPECT_EQ(out.back(), 2798.0f);
}

TEST(GrainVoice, ShortAndInvalidLengthsStaySilent) {
  std::vector<float> ring = Ramp(64);
  Grain grain(ring.data(), 63);
  const float lengths[] = {0.4f,
                           0.0f,
                           -3.0f,
                           -1e30f,
                           1e30f,
                           3e9f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity()};
  for (float length : lengths) {
    grain.Start(10, 1.0f, 0.0f, 0.0f, length, 1);
    EXPECT_LE(grain.Remaining(), 0) << length;
  }
}

TEST(GrainVoice, SingleSampleGrainIsSilencedByEveryEnvelope) {
  std::vector<float> ring(16, 0.75f);
  Grain grain(ring.data(), 15);
  for (int32_t type : {1, 2, 3}) {
    grain.Start(8, 1.0f, 0.0f, 0.0f, 1.0f, type);
    EXPECT_EQ(Play(grain), std::vector<float>{0.0f}) << type;
  }
  for (int32_t type : {0, 4, -1, 1000}) {
    grain.Start(8, 1.0f, 0.0f, 0.0f, 1.0f, type);
    EXPECT_EQ(Play(grain), std::vector<float>{0.75f}) << type;
  }
}

// Envelope of sample k of an L-sample grain, in double: the tables are read
// from their end (position (L-1-k)/L of the shape) to their start.
double Shape(int32_t type, int32_t k, int32_t length) {
  const double u = static_cast<double>(length - 1 - k) / length;
  switch (type) {
    case 1:
      return 0.5 - 0.5 * std::cos(2.0 * kPi * u);
    case 2:
      return std::sin(kPi * u);
    case 3:
      return 1.0 - std::fabs(2.0 * u - 1.0);
    default:
      return 1.0;
  }
}

TEST(GrainVoice, EnvelopesFollowTheirShapes) {
  std::vector<float> ring(4096, 1.0f);
  Grain grain(ring.data(), 4095);
  // Linear interpolation in a 513-point table: the cosine's error stays
  // below (1/8) × (2π/512)² / 2 ≈ 9.4e-6, the half sine's below half of
  // that, and the triangle's segments are exact; single precision adds less
  // than 1e-6.
  const double tolerance[] = {0.0, 1.5e-5, 6e-6, 1e-6};
  for (int32_t length : {2, 100, 882, 3001}) {
    for (int32_t type : {0, 1, 2, 3}) {
      grain.Start(4000, 1.0f, 0.0f, 0.0f, static_cast<float>(length), type);
      std::vector<float> out = Play(grain);
      ASSERT_EQ(out.size(), static_cast<size_t>(length));
      for (int32_t k = 0; k < length; ++k) {
        EXPECT_NEAR(out[static_cast<size_t>(k)], Shape(type, k, length), tolerance[type])
            << "type " << type << " length " << length << " sample " << k;
      }
      EXPECT_EQ(out.back(), type == 0 ? 1.0f : 0.0f);
    }
  }
}

TEST(GrainVoice, LongGrainsStayInsideTheTables) {
  // Near 2^31 samples the envelope position rounds up to exactly 512.
  std::vector<float> ring(16, 1.0f);
  Grain grain(ring.data(), 15);
  grain.Start(8, 1.0f, 0.0f, 0.0f, 2147483000.0f, 3);
  ASSERT_GT(grain.Remaining(), 0);
  for (int k = 0; k < 4; ++k) {
    grain.Advance();
    const float e = grain.Render();
    EXPECT_GE(e, 0.0f);
    EXPECT_LE(e, 1e-3f);
  }
}

TEST(GrainVoice, FixedSpeedInterpolatesBetweenSlots) {
  std::vector<float> ring = Ramp(256);
  Grain grain(ring.data(), 255);
  grain.Start(200, 0.5f, 0.0f, 0.0f, 8.0f, 0);  // back = 8.5 × 0.5 → 4
  std::vector<float> out = Play(grain);
  ASSERT_EQ(out.size(), 8u);
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], 195.0f + 0.5f * k);

  grain.Start(200, 1.5f, 0.5f, 0.0f, 4.0f, 0);  // speed 2 with the offset
  out = Play(grain);
  ASSERT_EQ(out.size(), 4u);
  // back = 4.5 × 1.5 = 6.75 → 6: starts at slot 193.
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], 193.0f + 2.0f * k);
}

TEST(GrainVoice, VariableSpeedFollowsTheCurrentRatio) {
  std::vector<float> ring = Ramp(256);
  Grain grain(ring.data(), 255);
  grain.Start(100, 1.0f, 0.25f, 0.0f, 4.0f, 0);  // back = 4.5 × 1 → 4
  const float ratios[] = {1.0f, 2.75f, 0.75f, 0.0f};
  float expected = 95.0f;
  for (float ratio : ratios) {
    grain.Advance();
    EXPECT_EQ(grain.RenderVariable(ratio), expected);
    expected += ratio + 0.25f;
  }
}

TEST(GrainVoice, NegativeSpeedWrapsAndInterpolatesBetweenNeighbours) {
  std::vector<float> ring = Ramp(16);
  Grain grain(ring.data(), 15);
  // back = 3.5 × (-0.5 + 0.8) → 1: starts at slot (1 - 1 - 1) & 15 = 15 and
  // reads backwards.
  grain.Start(1, -0.5f, 0.0f, 0.8f, 3.0f, 0);
  EXPECT_EQ(Play(grain), (std::vector<float>{15.0f, 14.5f, 14.0f}));
  // back 0 from slot 0: the position -0.5 lies halfway between slot 15 (15)
  // and slot 0 (0), read as 15 + (0 - 15) × 0.5.
  grain.Start(1, -0.5f, 0.0f, 0.8f, 2.0f, 0);
  EXPECT_EQ(Play(grain), (std::vector<float>{0.0f, 7.5f}));
  // From writeIndex 0 with back 0 the start wraps to the last slot.
  grain.Start(0, 1.0f, -1.5f, -1.0f, 1.0f, 0);
  EXPECT_EQ(Play(grain), std::vector<float>{15.0f});
}

TEST(GrainVoice, PositionsBeyondRangeStayInsideTheRing) {
  // Whatever the speed, a sample is an interpolation of two neighbouring
  // slots: with slot k holding k, every sample lies within 0 … 7.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float speeds[] = {1e30f, -1e30f, 5e7f, -5e7f, 3e9f, -3e9f, kNaN, kInf, -kInf, -0.7f};
  std::vector<float> ring = Ramp(8);
  Grain grain(ring.data(), 7);
  for (float speed : speeds) {
    for (bool asRatio : {false, true}) {
      for (int32_t envelope : {0, 2}) {
        grain.Start(3, asRatio ? speed : 1.0f, asRatio ? 0.0f : speed, 0.0f, 300.0f, envelope);
        int32_t played = 0;
        while (grain.Remaining() > 0) {
          grain.Advance();
          const float v = asRatio ? grain.Render() : grain.RenderVariable(1.0f);
          ASSERT_TRUE(v >= 0.0f && v <= 7.0f) << speed << " " << asRatio << " sample " << played;
          ++played;
        }
        EXPECT_EQ(played, 300) << speed;
      }
    }
  }
}

// RenderRun over a stretch whose samples are all recorded before it runs
// gives the bits of the per-frame protocol with each frame's sample
// recorded just before that frame's render: grains of every start slot
// around a 64-slot ring, behind the recording, overtaking it or reading
// what it is about to overwrite, at whole, fractional and negative speeds,
// following a ratio that changes or holds, in one run or two.
TEST(GrainRun, ReadsTheRingAsItStoodAtEachFrame) {
  constexpr int32_t kSize = 64;
  constexpr int32_t kFrames = 48;
  std::vector<float> ring(kSize);
  std::vector<float> before(kFrames);
  std::vector<float> ratios(kFrames);
  for (int32_t k = 0; k < kFrames; ++k)
    ratios[static_cast<size_t>(k)] = 0.5f + 0.0625f * static_cast<float>(k % 7);
  Grain reference(ring.data(), kSize - 1);
  Grain run(ring.data(), kSize - 1);
  for (int32_t first : {0, 21, 50}) {
    for (int32_t mode : {0, 1, 2}) {  // fixed; variable, ratio changing; variable, ratio held
      const bool variable = mode != 0;
      for (float speed : {1.0f, 2.0f, 0.5f, 0.75f, 1.37f, -1.0f, 3.0f}) {
        for (float length : {30.0f, 100.0f}) {
          for (int32_t split : {0, 13}) {
            for (int32_t write = 0; write < kSize; ++write) {
              for (int32_t k = 0; k < kFrames; ++k) {
                ratios[static_cast<size_t>(k)] =
                    mode == 2 ? speed : 0.5f + 0.0625f * static_cast<float>(k % 7);
              }
              for (int32_t q = 0; q < kSize; ++q)
                ring[static_cast<size_t>(q)] = 1000.0f + static_cast<float>(q);
              reference.Start(write, speed, 0.0f, 0.0f, length, 1);
              run.Start(write, speed, 0.0f, 0.0f, length, 1);
              std::vector<float> expected(kFrames, 0.0f);
              for (int32_t k = 0; k < kFrames; ++k) {
                const int32_t slot = (first + k) % kSize;
                before[static_cast<size_t>(k)] = ring[static_cast<size_t>(slot)];
                ring[static_cast<size_t>(slot)] = 5000.0f + 3.0f * static_cast<float>(k);
                if (reference.Remaining() > 0) {
                  reference.Advance();
                  expected[static_cast<size_t>(k)] =
                      variable ? reference.RenderVariable(ratios[static_cast<size_t>(k)])
                               : reference.Render();
                }
              }
              const Grain::Window window{before.data(), first, kFrames};
              std::vector<float> out(kFrames, -1.0f);
              const float* speeds = variable ? ratios.data() : nullptr;
              run.RenderRun(out.data(), 0, split, speeds, mode == 2, window);
              run.RenderRun(out.data() + split, split, kFrames - split, speeds, mode == 2, window);
              for (int32_t k = 0; k < kFrames; ++k) {
                ASSERT_EQ(std::bit_cast<uint32_t>(out[static_cast<size_t>(k)]),
                          std::bit_cast<uint32_t>(expected[static_cast<size_t>(k)]))
                    << "first " << first << " mode " << mode << " speed " << speed << " length " << length
                    << " split " << split << " write " << write << " frame " << k;
              }
              ASSERT_EQ(run.Remaining(), reference.Remaining());
            }
          }
        }
      }
    }
  }
}

TEST(EnvelopeShare, LastVoiceReleasesAndTheNextRebuilds) {
  ASSERT_EQ(EnvelopeShare::Users(), 0);
  std::vector<float> ring(8, 1.0f);
  {
    Grain a(ring.data(), 7);
    EXPECT_EQ(EnvelopeShare::Users(), 1);
    {
      Grain b(ring.data(), 7);
      EXPECT_EQ(EnvelopeShare::Users(), 2);
    }
    EXPECT_EQ(EnvelopeShare::Users(), 1);
  }
  EXPECT_EQ(EnvelopeShare::Users(), 0);
  Grain again(ring.data(), 7);
  ASSERT_TRUE(again.HasTables());
  again.Start(4, 1.0f, 0.0f, 0.0f, 3.0f, 1);
  again.Advance();
  // Sample 0 of three: position 2/3 of the sine shape.
  EXPECT_NEAR(again.Render(), Shape(1, 0, 3), 1.5e-5);
}

TEST(EnvelopeShare, VoicesComeAndGoOnManyThreads) {
  std::vector<float> ring(64, 1.0f);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        Grain grain(ring.data(), 63);
        grain.Start(32, 1.0f, 0.0f, 0.0f, 5.0f, 2);
        grain.Advance();
        grain.Advance();
        // Sample 1 of five reads position 3/5 of the half sine.
        if (std::fabs(grain.Render() - Shape(2, 1, 5)) > 5e-6) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(EnvelopeShare::Users(), 0);
}

TEST(GrainRandomSequence, LinearCongruentialValues) {
  // state × 214013 + 2531011, bits 16 to 30: from state 1 the first values
  // are 41, 18467, 6334, 26500.
  GrainRandom::Seed(1);
  EXPECT_EQ(GrainRandom::Next(), 41);
  EXPECT_EQ(GrainRandom::Next(), 18467);
  EXPECT_EQ(GrainRandom::Next(), 6334);
  EXPECT_EQ(GrainRandom::Next(), 26500);
  // Worked by hand from state 0: 2531011 >> 16 = 38.
  GrainRandom::Seed(0);
  EXPECT_EQ(GrainRandom::Next(), 38);
}

TEST(GrainRandomSequence, EachThreadHasItsOwnStateStartingAtOne) {
  GrainRandom::Seed(12345);
  int32_t first = -1;
  std::thread other([&] { first = GrainRandom::Next(); });
  other.join();
  EXPECT_EQ(first, 41);
  GrainRandom::Seed(12345);
  const int32_t here = GrainRandom::Next();
  const uint32_t state = 12345u * 214013u + 2531011u;
  EXPECT_EQ(here, static_cast<int32_t>((state >> 16) & 0x7FFF));
}

TEST(GrainRandomSequence, SpreadCoversBothEnds) {
  // Draw 0 gives -v and draw 32767 gives +v; find both seeds by the formula.
  float low = 1.0f, high = -1.0f;
  for (uint32_t seed = 0; seed < 200000; ++seed) {
    GrainRandom::Seed(seed);
    const float v = GrainRandom::Spread(3.0f);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_EQ(low, -3.0f);
  EXPECT_EQ(high, 3.0f);
}

}  // namespace
