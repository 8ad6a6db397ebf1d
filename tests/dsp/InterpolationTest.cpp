// The interpolating read alone: between frames, outside the allocation, and
// its two-positions-at-a-time SSE2 form against the scalar one.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Interpolation.h"

namespace dsp {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }
// The same bits, but any NaN for a NaN: of two NaN operands x86 gives the
// first, and the compiler may put the operands of an addition or a
// multiplication either way round, so a NaN's sign and payload are not the
// arithmetic's to keep.
bool SameBits(double a, double b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }
double Low(__m128d v) { return _mm_cvtsd_f64(v); }
double High(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

TEST(InterpolationTest, InterpolatesBetweenFramesAndReadsZeroOutsideTheAllocation) {
  // Frame pairs starting below the limit (3) lie inside the allocation.
  const float frames[] = {0.0f, 1.0f, 3.0f, 7.0f, 15.0f};
  const uint32_t limit = 3;
  struct Case {
    double pos;
    double expected;
  };
  const Case cases[] = {
      {0.0, 0.0},   {0.5, 0.5},
      {1.0, 1.0},   {1.25, 1.5},
      {2.75, 6.0},  {2.999, 3.0 + 0.999 * 4.0},
      {3.0, 0.0},   {4.5, 0.0},
      {-1.0, 0.0},  {-2.5, 0.0},
      {kNaN, 0.0},  {1e12, 0.0},
      {-1e12, 0.0}, {std::numeric_limits<double>::infinity(), 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Interpolate(frames, limit, c.pos), c.expected) << "pos " << c.pos;
  }
  EXPECT_EQ(Interpolate(nullptr, 0, 1.5), 0.0);
}

// Two channels of awkward samples (steps of every size, signed zeros,
// denormals, the largest floats whose difference overflows, infinities, a
// NaN), read at positions on, just past, between and just before every
// frame, two different positions at a time: each lane of the SSE2 read is
// the scalar read of its position, bit for bit, in one channel and in two.
TEST(InterpolationTest, TheTwoAtATimeReadGivesTheScalarReadsBits) {
  const float big = std::numeric_limits<float>::max();
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, big, -big, 1.0f, -1.0f, inf, -inf, std::nanf("")};
  std::vector<float> left;
  std::vector<float> right;
  for (int32_t n = 0; n < 200; ++n) {
    left.push_back(static_cast<float>((n * 7919 + 13) % 2000 - 1000) / 1999.0f);
    right.push_back(static_cast<float>((n * 104729 + 7) % 2000 - 1000) / 3.0f);
  }
  for (float s : specials) {
    left.push_back(s);
    right.push_back(-s);
    left.push_back(0.5f);
    right.push_back(s);
  }
  const uint32_t limit = static_cast<uint32_t>(left.size() - 1);
  std::vector<double> positions = {-0.0, 1e-300, 5e-324};
  const double fractions[] = {0.0, 1e-9, 0.25, 0.5, 0.7071067811865476, 1.0 - 1e-12};
  for (uint32_t i = 0; i < limit; ++i) {
    for (double f : fractions) positions.push_back(i + f);
    positions.push_back(std::nextafter(static_cast<double>(i + 1), 0.0));
  }
  for (size_t k = 0; k + 1 < positions.size(); ++k) {
    const double p0 = positions[k];
    const double p1 = positions[positions.size() - 1 - k];
    __m128d l1;
    __m128d r1 = _mm_setzero_pd();
    Interpolate2<1>(left.data(), right.data(), _mm_set_pd(p1, p0), l1, r1);
    __m128d l2;
    __m128d r2;
    Interpolate2<2>(left.data(), right.data(), _mm_set_pd(p1, p0), l2, r2);
    SCOPED_TRACE(testing::Message() << "positions " << p0 << ", " << p1);
    ASSERT_TRUE(SameBits(Low(l1), Interpolate(left.data(), limit, p0)));
    ASSERT_TRUE(SameBits(High(l1), Interpolate(left.data(), limit, p1)));
    ASSERT_TRUE(SameBits(Low(l2), Interpolate(left.data(), limit, p0)));
    ASSERT_TRUE(SameBits(High(l2), Interpolate(left.data(), limit, p1)));
    ASSERT_TRUE(SameBits(Low(r2), Interpolate(right.data(), limit, p0)));
    ASSERT_TRUE(SameBits(High(r2), Interpolate(right.data(), limit, p1)));
  }
}

}  // namespace
}  // namespace dsp
