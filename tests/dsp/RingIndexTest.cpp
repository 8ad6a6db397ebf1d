// The ring index alone: the length for a wanted count, the wrap and the
// distance against plain modular arithmetic over random indices and every
// power-of-two length, and the four-at-a-time SSE2 forms against the scalar
// ones.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "RingIndex.h"

namespace dsp {
namespace {

// x modulo length in 0 .. length - 1, in 64-bit arithmetic (no mask).
int64_t Modulo(int64_t x, int64_t length) { return ((x % length) + length) % length; }

// Indices that stress the wrap: the int32 ends, around 0, around the length.
std::vector<int32_t> Indices(std::mt19937& random, int32_t length) {
  std::vector<int32_t> indices = {0,
                                  1,
                                  -1,
                                  length - 1,
                                  length,
                                  length + 1,
                                  -length,
                                  std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()};
  std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max());
  const int32_t reach = length <= (int32_t{1} << 28) ? 3 * length : std::numeric_limits<int32_t>::max();
  std::uniform_int_distribution<int32_t> near(-reach, reach);
  for (int i = 0; i < 200; ++i) {
    indices.push_back(any(random));
    indices.push_back(near(random));
  }
  return indices;
}

int32_t Lane(__m128i v, int lane) {
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return lanes[lane];
}

TEST(RingIndexTest, TheLengthForACountIsTheSmallestPowerOfTwoAboveIt) {
  EXPECT_EQ(RingLengthAbove(1), 2);
  EXPECT_EQ(RingLengthAbove(4), 8);
  EXPECT_EQ(RingLengthAbove(0), 2);
  EXPECT_EQ(RingLengthAbove(-5), 2);
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> counts(1, (int64_t{1} << 30) - 1);
  for (int i = 0; i < 2000; ++i) {
    const int64_t n = i < 64 ? i + 1 : counts(random);
    int64_t expected = 1;
    while (expected <= n) expected *= 2;
    ASSERT_EQ(RingLengthAbove(n), expected) << "count " << n;
  }
}

TEST(RingIndexTest, MaskAndLengthAreInverses) {
  for (int shift = 0; shift <= 30; ++shift) {
    const int32_t length = int32_t{1} << shift;
    EXPECT_EQ(RingMask(length), length - 1);
    EXPECT_EQ(RingLength(RingMask(length)), length);
  }
}

// For every length 1 .. 2^30 and random indices anywhere in the int32 range:
// the wrap is the index modulo the length, the distance is (to - from)
// modulo the length, and going the distance forwards from `from` lands on
// the slot of `to`.
TEST(RingIndexTest, WrapAndDistanceAreModularArithmetic) {
  std::mt19937 random(11);
  for (int shift = 0; shift <= 30; ++shift) {
    const int32_t length = int32_t{1} << shift;
    const int32_t mask = RingMask(length);
    const std::vector<int32_t> indices = Indices(random, length);
    for (size_t i = 0; i < indices.size(); ++i) {
      const int32_t from = indices[i];
      const int32_t to = indices[(i * 7 + 3) % indices.size()];
      const int32_t wrapped = RingWrap(from, mask);
      ASSERT_EQ(wrapped, Modulo(from, length)) << "index " << from << " length " << length;
      const int32_t distance = RingDistance(from, to, mask);
      ASSERT_EQ(distance, Modulo(int64_t{to} - int64_t{from}, length))
          << "from " << from << " to " << to << " length " << length;
      ASSERT_EQ(Modulo(int64_t{wrapped} + distance, length), RingWrap(to, mask));
      EXPECT_EQ(RingDistance(from, from, mask), 0);
    }
  }
}

// Each lane of the SSE2 forms is the scalar form of its indices.
TEST(RingIndexTest, TheFourAtATimeFormsGiveTheScalarResults) {
  std::mt19937 random(13);
  for (int shift = 0; shift <= 30; ++shift) {
    const int32_t mask = RingMask(int32_t{1} << shift);
    const __m128i maskV = _mm_set1_epi32(mask);
    const std::vector<int32_t> indices = Indices(random, mask + 1);
    for (size_t i = 0; i + 8 <= indices.size(); i += 4) {
      const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices.data() + i));
      const __m128i to = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices.data() + i + 4));
      const __m128i wrapped = RingWrap4(from, maskV);
      const __m128i distance = RingDistance4(from, to, maskV);
      for (int lane = 0; lane < 4; ++lane) {
        ASSERT_EQ(Lane(wrapped, lane), RingWrap(indices[i + lane], mask));
        ASSERT_EQ(Lane(distance, lane), RingDistance(indices[i + lane], indices[i + 4 + lane], mask));
      }
    }
  }
}

}  // namespace
}  // namespace dsp
