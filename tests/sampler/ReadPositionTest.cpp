// Loopcatch's read arithmetic without the module around it: the step of the
// position in each loop mode, the crossfade at the loop seam, and the read of
// a whole stretch at once (the interpolation and the crossfade law alone:
// tests/dsp).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../../sampler/ReadPosition.h"
#include "../../sampler/StretchRead.h"

namespace loopcatch {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The points of every step case: start 0, loop 4, end 10 (frames).
constexpr double kStart = 0.0;
constexpr double kLoop = 4.0;
constexpr double kEnd = 10.0;

struct StepCase {
  int mode;
  double pos;
  float step;
  float direction;
  int32_t phase;
  double expectedPos;
  float expectedDirection;
  int32_t expectedPhase;
  int32_t expectedPending;
};

void Step(const StepCase& c, double& pos, float& direction, int32_t& phase, int32_t& pending) {
  switch (c.mode) {
    case kLoopOn:
      StepPosition<kLoopOn>(pos, c.step, direction, phase, pending, kStart, kLoop, kEnd);
      break;
    case kLoopAlternating:
      StepPosition<kLoopAlternating>(pos, c.step, direction, phase, pending, kStart, kLoop, kEnd);
      break;
    default:
      StepPosition<kLoopOff>(pos, c.step, direction, phase, pending, kStart, kLoop, kEnd);
      break;
  }
}

TEST(ReadPositionTest, StepsWrapTurnAndStopAtTheSeams) {
  const StepCase cases[] = {
      // Loop On: forwards inside, wrap at the end onto the loop point (keeping
      // the overshoot), backwards once looping wraps at the loop point onto
      // the end; backwards on the first pass the part before the loop point
      // plays forwards and jumps to the end on reaching it.
      {kLoopOn, 5.0, 1.0f, 1.0f, 0, 6.0, 1.0f, 0, 0},
      {kLoopOn, 10.0, 1.0f, 1.0f, 0, 4.0, 1.0f, 1, 1},
      {kLoopOn, 10.5, 1.0f, 1.0f, 1, 4.5, 1.0f, 1, 1},
      {kLoopOn, 4.0, -1.0f, 1.0f, 1, 10.0, 1.0f, 1, 1},
      {kLoopOn, 3.5, -1.0f, 1.0f, 1, 9.5, 1.0f, 1, 1},
      {kLoopOn, 2.0, -1.0f, 1.0f, 0, 3.0, 1.0f, 0, 0},
      {kLoopOn, 3.5, -1.0f, 1.0f, 0, 10.0, 1.0f, 1, 0},
      // Alternating: the direction turns at either point and the position
      // steps back by the step it overshot with.
      {kLoopAlternating, 5.0, 0.5f, -1.0f, 0, 4.5, -1.0f, 0, 0},
      {kLoopAlternating, 10.0, 1.0f, 1.0f, 0, 9.0, -1.0f, 0, 1},
      {kLoopAlternating, 4.0, 1.0f, -1.0f, 0, 5.0, 1.0f, 0, 1},
      {kLoopAlternating, 10.0, -1.0f, -1.0f, 0, 9.0, 1.0f, 0, 1},
      // Off: one pass from the start to the end point, then the position stays.
      {kLoopOff, 5.0, 0.5f, 1.0f, 0, 5.5, 1.0f, 0, 0},
      {kLoopOff, 10.0, 1.0f, 1.0f, 0, 10.0, 1.0f, 2, 1},
      {kLoopOff, 0.0, -1.0f, 1.0f, 0, 0.0, 1.0f, 2, 1},
      {kLoopOff, 7.0, 1.0f, 1.0f, 2, 7.0, 1.0f, 2, 0},
  };
  for (const StepCase& c : cases) {
    double pos = c.pos;
    float direction = c.direction;
    int32_t phase = c.phase;
    int32_t pending = 0;
    Step(c, pos, direction, phase, pending);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " pos " << c.pos << " step " << c.step
                                    << " phase " << c.phase);
    EXPECT_DOUBLE_EQ(pos, c.expectedPos);
    EXPECT_EQ(direction, c.expectedDirection);
    EXPECT_EQ(phase, c.expectedPhase);
    EXPECT_EQ(pending, c.expectedPending);
  }
}

// A buffer of 0 below frame 20 and 1 from there: with the loop point at 8
// and the end at 40, the output near the end reads 1 and the audio it fades
// to (before the loop point) reads 0, so a forward output of 1 - g and a
// backward one of g show the gain g.
class CrossfadeTest : public testing::Test {
 protected:
  CrossfadeTest() : frames(64, 0.0f) {
    for (size_t i = 20; i < frames.size(); ++i) frames[i] = 1.0f;
  }
  ReadView View(const Crossfade& xfade) const {
    return ReadView{frames.data(), frames.data(), static_cast<uint32_t>(frames.size() - 1), true, 8.0,
                    40.0,          xfade};
  }
  std::vector<float> frames;
};

TEST_F(CrossfadeTest, FadesHalfwayInTheMiddleOfTheFade) {
  double left = 0.0;
  double right = 0.0;
  // Forwards: the fade starts 8 frames before the end.
  ReadAt<2>(View({1, 8.0, 0.125, 32.0, 16.0}), 36.0, 1.0f, 0, left, right);
  EXPECT_EQ(left, 0.5);
  EXPECT_EQ(right, 0.5);
  // Backwards while looping: the fade ends 8 frames after the loop point.
  ReadAt<2>(View({1, 8.0, 0.125, 32.0, 16.0}), 12.0, -1.0f, 1, left, right);
  EXPECT_EQ(left, 0.5);
  EXPECT_EQ(right, 0.5);
  // Without the fade, the plain read.
  ReadView plain = View({1, 8.0, 0.125, 32.0, 16.0});
  plain.fade = false;
  ReadAt<1>(plain, 36.0, 1.0f, 0, left, right);
  EXPECT_EQ(left, 1.0);
}

TEST_F(CrossfadeTest, GainStaysWithinZeroAndOne) {
  const double inf = std::numeric_limits<double>::infinity();
  // Fades of sensible and of hostile steps: shorter than a frame, huge,
  // negative, not a number.
  const Crossfade fades[] = {
      {1, 8.0, 0.125, 32.0, 16.0},  {1, 0.5, 2.0, 39.5, 8.5},   {1, 8.0, 1e9, 32.0, 16.0},
      {1, 8.0, -0.125, 32.0, 16.0}, {1, 8.0, kNaN, 32.0, 16.0}, {1, 8.0, inf, 32.0, 16.0},
  };
  for (const Crossfade& xfade : fades) {
    for (double pos = 8.0; pos <= 40.0; pos += 0.25) {
      for (float step : {1.0f, -1.0f}) {
        double left = -1.0;
        double right = -1.0;
        ReadAt<2>(View(xfade), pos, step, 1, left, right);
        SCOPED_TRACE(testing::Message() << "step " << xfade.step << " pos " << pos << " speed " << step);
        EXPECT_GE(left, 0.0);
        EXPECT_LE(left, 1.0);
        EXPECT_EQ(left, right);
      }
    }
  }
}

// A planned stretch, read at once, gives what the frame by frame read and
// step give, bit for bit (outputs, shown positions, the position after it),
// with no wrap, turn or stop inside it. Points: start 100, loop 2500, end
// 2999 or past the buffer's 3000 frames; fades of the Relative and Absolute
// kinds (one longer than the part before the loop point), hostile ones and
// none; steps of awkward sizes both ways; positions
// on and beside every edge. In the middle of the loop a stretch is the
// longest one.
TEST(ReadPositionTest, AStretchPlaysAsItsFramesOneByOne) {
  constexpr int32_t kFrames = 3000;
  std::vector<float> left(kFrames + 16, 0.0f);
  std::vector<float> right(kFrames + 16, 0.0f);
  for (int32_t n = 0; n < kFrames; ++n) {
    left[n] = static_cast<float>((n * 7919 + 13) % 2000 - 1000) / 2000.0f;
    right[n] = static_cast<float>((n * 104729 + 7) % 2000 - 1000) / 1000.0f;
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double start = 100.0;
  const double loop = 2500.0;
  const Crossfade fades[] = {
      {1, 60.2, 1.0 / 60.2, 2999.0 - 60.2, 2500.0 + 60.2},
      {1, 40.0, 1.0 / 40.0, 2959.0, 2540.0},
      {1, 2800.0, 1.0 / 2800.0, 199.0, 3000.0},
      {1, -8.0, -0.125, 3007.0, 2492.0},
      {1, inf, 0.0, -inf, inf},
      {1, 8.0, kNaN, kNaN, kNaN},
      {0, 0.0, 1.0, 2999.0, 2500.0},
  };
  const float steps[] = {1.0f, -1.0f, 0.03125f, -0.03125f, 2.000176f, -0.6155722f, 31.9f, 0.0f};
  {
    const ReadView view{left.data(), right.data(), kFrames + 15, true, loop, 2999.0, fades[0]};
    EXPECT_EQ(PlanStretch<kLoopOn>(view, 1000.25, 1.0f, 1.0f, 0, start).frames, kStretchFrames);
  }
  for (double end : {2999.0, 3100.0}) {
    for (const Crossfade& xfade : fades) {
      std::vector<double> places = {0.0,    100.0,  100.5,  300.0,  1000.25, 2499.0, 2500.0,  2500.5, 2540.0,
                                    2560.2, 2561.0, 2938.8, 2958.5, 2959.0,  2998.0, 2998.97, 3014.0, 3050.0};
      places.insert(places.end(), {xfade.outStart, xfade.outStart + 0.5, xfade.inEnd - 0.5, end});
      for (int mode : {kLoopOn, kLoopAlternating, kLoopOff}) {
        // The module's views fade in Loop On only.
        const ReadView view{left.data(), right.data(), kFrames + 15, xfade.on == 1 && mode == kLoopOn,
                            loop,        end,          xfade};
        for (float step : steps) {
          for (float way : {1.0f, -1.0f}) {
            for (int32_t phase : {0, 1}) {
              for (double from : places) {
                StretchPlan plan;
                switch (mode) {
                  case kLoopOn:
                    plan = PlanStretch<kLoopOn>(view, from, step, way, phase, start);
                    break;
                  case kLoopAlternating:
                    plan = PlanStretch<kLoopAlternating>(view, from, step, way, phase, start);
                    break;
                  default:
                    plan = PlanStretch<kLoopOff>(view, from, step, way, phase, start);
                    break;
                }
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << " step " << step << " way " << way << " phase " << phase
                             << " from " << from << " end " << end << " fade " << xfade.length);
                if (plan.frames == 0) continue;
                const int32_t n = plan.frames;
                std::vector<float> outL(n), outR(n), shown(n);
                StretchEnd e;
                switch (plan.fade) {
                  case kFadeForward:
                    e = ReadStretch<2, kFadeForward>(view, from, plan.step, n, 0.0001, outL.data(),
                                                     outR.data(), shown.data());
                    break;
                  case kFadeBackward:
                    e = ReadStretch<2, kFadeBackward>(view, from, plan.step, n, 0.0001, outL.data(),
                                                      outR.data(), shown.data());
                    break;
                  default:
                    e = ReadStretch<2, kFadeNone>(view, from, plan.step, n, 0.0001, outL.data(), outR.data(),
                                                  shown.data());
                    break;
                }
                double pos = from;
                float direction = way;
                int32_t ph = phase;
                double l = 0.0;
                double r = 0.0;
                double read = pos;
                for (int32_t j = 0; j < n; ++j) {
                  int32_t pending = 0;
                  read = pos;
                  ReadAt<2>(view, pos, step, ph, l, r);
                  switch (mode) {
                    case kLoopOn:
                      StepPosition<kLoopOn>(pos, step, direction, ph, pending, start, loop, end);
                      break;
                    case kLoopAlternating:
                      StepPosition<kLoopAlternating>(pos, step, direction, ph, pending, start, loop, end);
                      break;
                    default:
                      StepPosition<kLoopOff>(pos, step, direction, ph, pending, start, loop, end);
                      break;
                  }
                  ASSERT_EQ(pending, 0) << "frame " << j;
                  ASSERT_EQ(ph, phase) << "frame " << j;
                  ASSERT_EQ(direction, way) << "frame " << j;
                  ASSERT_EQ(std::bit_cast<uint32_t>(outL[j]), std::bit_cast<uint32_t>(static_cast<float>(l)))
                      << "frame " << j;
                  ASSERT_EQ(std::bit_cast<uint32_t>(outR[j]), std::bit_cast<uint32_t>(static_cast<float>(r)))
                      << "frame " << j;
                  ASSERT_EQ(std::bit_cast<uint32_t>(shown[j]),
                            std::bit_cast<uint32_t>(static_cast<float>(pos * 0.0001)))
                      << "frame " << j;
                }
                ASSERT_EQ(std::bit_cast<uint64_t>(e.pos), std::bit_cast<uint64_t>(pos));
                ASSERT_EQ(std::bit_cast<uint64_t>(e.lastRead), std::bit_cast<uint64_t>(read));
                ASSERT_EQ(std::bit_cast<uint64_t>(e.left), std::bit_cast<uint64_t>(l));
                ASSERT_EQ(std::bit_cast<uint64_t>(e.right), std::bit_cast<uint64_t>(r));
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace loopcatch
