// The loop seam's crossfade alone: the law (the gain at the ends of the
// fade, its rise and fall, its limits, where the faded-in audio is read, the
// mix), and each SSE2 form against its scalar one.
#include <gtest/gtest.h>

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Crossfade.h"

namespace dsp {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }
// The same bits, but any NaN for a NaN: of two NaN operands x86 gives the
// first, and the compiler may put the operands of an addition or a
// multiplication either way round, so a NaN's sign and payload are not the
// arithmetic's to keep.
bool SameBits(double a, double b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }
double Low(__m128d v) { return _mm_cvtsd_f64(v); }
double High(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

// A loop seam (frames): the loop point, the end point and the fade's length,
// with the fade's edges and step as the points give them.
struct Seam {
  double loop;
  double end;
  double length;
  double OutStart() const { return end - length; }
  double InEnd() const { return loop + length; }
  double Step() const { return 1.0 / length; }
};

// Half the part before the loop point of a 99999-frame take looped from its
// middle, a power of two, half a frame, and a fade longer than the part
// before the loop point.
const Seam kSeams[] = {
    {50000.0, 99999.0, 25000.5},
    {1024.0, 4096.0, 256.0},
    {10.0, 20.0, 0.5},
    {100.0, 3000.0, 400.0},
};

TEST(CrossfadeTest, TheGainRunsFromZeroToOneAcrossEachFade) {
  for (const Seam& s : kSeams) {
    SCOPED_TRACE(testing::Message() << "loop " << s.loop << " end " << s.end << " length " << s.length);
    // Forwards: none where the fade starts, all of it at the end point.
    EXPECT_EQ(ForwardGain(s.OutStart(), s.OutStart(), s.Step()), 0.0);
    EXPECT_DOUBLE_EQ(ForwardGain(s.end, s.OutStart(), s.Step()), 1.0);
    // Backwards: all of it at the loop point, none where the fade ends.
    EXPECT_DOUBLE_EQ(BackwardGain(s.loop, s.InEnd(), s.Step()), 1.0);
    EXPECT_EQ(BackwardGain(s.InEnd(), s.InEnd(), s.Step()), 0.0);
    // Linear between: the share of the fade's length the position is in.
    for (double share : {0.125, 0.25, 0.5, 0.75, 0.9}) {
      EXPECT_NEAR(ForwardGain(s.OutStart() + share * s.length, s.OutStart(), s.Step()), share, 1e-12);
      EXPECT_NEAR(BackwardGain(s.InEnd() - share * s.length, s.InEnd(), s.Step()), share, 1e-12);
    }
  }
}

TEST(CrossfadeTest, TheFadedInAudioIsReadWhereTheWrapContinues) {
  for (const Seam& s : kSeams) {
    SCOPED_TRACE(testing::Message() << "loop " << s.loop << " end " << s.end << " length " << s.length);
    // Forwards: at the end point, the loop point; before it, as far before
    // the loop point as the position is before the end, but never below 0.
    EXPECT_DOUBLE_EQ(ForwardSource(s.end, s.OutStart(), s.loop, s.length), s.loop);
    for (double back : {0.0, 0.25, 0.5 * s.length, s.length}) {
      const double expected = s.loop - back < 0.0 ? 0.0 : s.loop - back;
      EXPECT_NEAR(ForwardSource(s.end - back, s.OutStart(), s.loop, s.length), expected, 1e-9);
    }
    // Backwards: at the loop point, the end point; above it, mirrored below
    // the end.
    EXPECT_EQ(BackwardSource(s.loop, s.loop, s.end), s.end);
    for (double up : {0.25, 0.5 * s.length, s.length}) {
      EXPECT_NEAR(BackwardSource(s.loop + up, s.loop, s.end), s.end - up, 1e-9);
    }
  }
}

TEST(CrossfadeTest, TheMixIsTheOwnSampleAtZeroAndTheFadedInOneAtOne) {
  const double samples[] = {0.0, 1.0, -1.0, 0.3, -0.72, 1e-40};
  for (double own : samples) {
    for (double in : samples) {
      EXPECT_EQ(Mix(own, in, 0.0), own);
      EXPECT_NEAR(Mix(own, in, 1.0), in, 1e-15);
      EXPECT_NEAR(Mix(own, in, 0.25), 0.75 * own + 0.25 * in, 1e-15);
    }
  }
}

// Every fade, and ones of hostile steps (a fade shorter than a frame, huge,
// negative, zero, infinite, not a number): across the whole seam and beyond
// it on either side, the gain stays within 0 and 1; with a step of a
// sensible fade it never falls going forwards and never rises going
// backwards (towards the loop point).
TEST(CrossfadeTest, TheGainStaysWithinZeroAndOneAndMovesOneWay) {
  for (const Seam& s : kSeams) {
    const double steps[] = {s.Step(), 2.0, 1e9, -0.125, 0.0, kInf, -kInf, kNaN};
    for (double step : steps) {
      SCOPED_TRACE(testing::Message() << "end " << s.end << " step " << step);
      const bool sensible = step == s.Step();
      double forward = 0.0;
      double backward = 1.0;
      const double frame = s.length / 64.0;
      for (double pos = s.loop - 2.0 * s.length; pos <= s.end + 2.0 * s.length; pos += frame) {
        const double g = ForwardGain(pos, s.OutStart(), step);
        const double h = BackwardGain(pos, s.InEnd(), step);
        ASSERT_GE(g, 0.0) << "pos " << pos;
        ASSERT_LE(g, 1.0) << "pos " << pos;
        ASSERT_GE(h, 0.0) << "pos " << pos;
        ASSERT_LE(h, 1.0) << "pos " << pos;
        if (sensible) {
          ASSERT_GE(g, forward) << "pos " << pos;
          ASSERT_LE(h, backward) << "pos " << pos;
        }
        forward = g;
        backward = h;
      }
    }
  }
  // Beyond the ends, and what is not a number, read as the nearer end or 0.
  const double limited[][2] = {{kNaN, 0.0}, {-kNaN, 0.0}, {-0.0, 0.0}, {-kInf, 0.0}, {-1e-300, 0.0},
                               {kInf, 1.0}, {2.0, 1.0},   {1.0, 1.0},  {0.5, 0.5}};
  for (const auto& c : limited) EXPECT_EQ(Bits(LimitGain(c[0])), Bits(c[1])) << c[0];
}

// Signed zeros, denormals, the ends of the range, infinities and NaNs of
// either sign, and a few ordinary values.
std::vector<double> HostileValues() {
  const double m = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  return {
      0.0,  -0.0, tiny, -tiny, 1e-300, 0.5,  1.0,   std::nextafter(1.0, 0.0), -1.0, 8.0, 100.25, 2147483648.0,
      1e15, m,    -m,   kInf,  -kInf,  kNaN, -kNaN, 0.7071067811865476};
}

// The hostile values and the values on and beside every edge of the seams.
std::vector<double> EdgeValues() {
  std::vector<double> v = HostileValues();
  for (const Seam& s : kSeams) {
    for (double x : {s.loop, s.end, s.OutStart(), s.InEnd(), s.length, s.Step()}) {
      v.push_back(x);
      v.push_back(std::nextafter(x, -kInf));
      v.push_back(std::nextafter(x, kInf));
    }
  }
  return v;
}

// Each SSE2 form gives, in each lane, the bits of its scalar form at the
// lane's value, over every combination of edge values for the positions, the
// fade's edges and steps, the samples and the gains (of hostile values for
// the faded-in read's fourth value, the fade's length).
TEST(CrossfadeTest, TheTwoAtATimeFormsGiveTheScalarFormsBits) {
  const std::vector<double> v = EdgeValues();
  const std::vector<double> lengths = HostileValues();
  const size_t n = v.size();
  for (size_t a = 0; a < n; ++a) {
    const double x0 = v[a];
    const double x1 = v[n - 1 - a];
    const __m128d x = _mm_set_pd(x1, x0);
    // A limited gain is never NaN, so its bits are the same.
    ASSERT_EQ(Bits(Low(LimitGain2(x))), Bits(LimitGain(x0))) << x0;
    ASSERT_EQ(Bits(High(LimitGain2(x))), Bits(LimitGain(x1))) << x1;
    for (double b : v) {
      for (double c : v) {
        const __m128d in = _mm_set_pd(c, b);
        const __m128d g = _mm_set_pd(x0, x1);
        // Each pair: the SSE2 lanes, then the scalar forms at the lanes' values.
        const double pairs[][4] = {
            {Low(ForwardGain2(x, b, c)), High(ForwardGain2(x, b, c)), ForwardGain(x0, b, c),
             ForwardGain(x1, b, c)},
            {Low(BackwardGain2(x, b, c)), High(BackwardGain2(x, b, c)), BackwardGain(x0, b, c),
             BackwardGain(x1, b, c)},
            {Low(BackwardSource2(x, b, c)), High(BackwardSource2(x, b, c)), BackwardSource(x0, b, c),
             BackwardSource(x1, b, c)},
            {Low(Mix2(x, in, g)), High(Mix2(x, in, g)), Mix(x0, b, x1), Mix(x1, c, x0)},
        };
        for (const auto& p : pairs) {
          if (!SameBits(p[0], p[2]) || !SameBits(p[1], p[3])) {
            FAIL() << "values " << x0 << ", " << x1 << "; " << b << "; " << c << ": " << p[0] << " " << p[1]
                   << " against " << p[2] << " " << p[3] << " (function " << (&p - pairs) << ")";
          }
        }
        for (double d : lengths) {
          const __m128d q = ForwardSource2(x, b, c, d);
          if (!SameBits(Low(q), ForwardSource(x0, b, c, d)) ||
              !SameBits(High(q), ForwardSource(x1, b, c, d))) {
            FAIL() << "faded-in read at " << x0 << ", " << x1 << "; " << b << "; " << c << "; " << d;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace dsp
