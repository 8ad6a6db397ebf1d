// Generated input signals: the shapes against direct computation, seeded
// noise, click times, segment bounds and fades.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "SignalGenerator.h"

namespace {

using modhost::SignalGenerator;
using modhost::SignalSegment;

// Plays lists of signal segments through a generator and compares the samples with values the
// tests work out themselves: formulas, frame numbers, sums and ramps. Segment makes a segment with
// a shape, frequency and level, a test then sets times, fade, offset or seed, and Render produces
// the samples chunk by chunk. Each Render call builds its own generator, so position and noise
// start afresh and two renders can be compared as wholes.
constexpr double kRate = 44100.0;

// The generator carries on from one call to the next, and the last chunk is cut to what is left:
// 5000 frames in chunks of 77 are 64 full chunks and one of 72. A chunk must be above zero or the
// loop never ends.
std::vector<float> Render(const std::vector<SignalSegment>& segments, int32_t frames, int32_t chunk) {
  SignalGenerator g(segments, kRate);
  std::vector<float> out(static_cast<size_t>(frames));
  for (int32_t at = 0; at < frames; at += chunk) g.Render(out.data() + at, std::min(chunk, frames - at));
  return out;
}

SignalSegment Segment(SignalSegment::Shape shape, double frequency, float level) {
  SignalSegment s;
  s.shape = shape;
  s.frequency = frequency;
  s.level = level;
  return s;
}

TEST(SignalGenerator, SineAndSawFollowTheirFormulas) {
  const auto sine = Render({Segment(SignalSegment::Shape::kSine, 440.0, 0.5f)}, 4410, 4410);
  const auto saw = Render({Segment(SignalSegment::Shape::kSaw, 100.0, 1.0f)}, 4410, 4410);
  for (int n = 0; n < 4410; ++n) {
    EXPECT_NEAR(sine[n], 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * n / kRate), 1e-6) << n;
  }
  // A 100 Hz saw over 441 frames: from 0 up by 2/441 per frame to full
  // scale at half the period, then on from -1.
  for (int n = 0; n < 441; ++n) {
    // No frame falls on the jump at 220.5: frame 220 is 440/441 and frame 221 is 442/441 - 2 =
    // -440/441.
    const double expected = n <= 220 ? 2.0 * n / 441.0 : 2.0 * n / 441.0 - 2.0;
    EXPECT_NEAR(saw[n], expected, 1e-5) << n;
  }
}

// Every sample is its formula to the bit, in blocks of any length, from
// phases near 0 to phases past 2^31 cycles and with a level and offset.
TEST(SignalGenerator, SawAndSquareAreTheirFormulasToTheBit) {
  struct Case {
    SignalSegment::Shape shape;
    double frequency;
    float level;
    float offset;
  };
  const Case cases[] = {{SignalSegment::Shape::kSaw, 220.0, 0.3f, 0.0f},
                        {SignalSegment::Shape::kSaw, -97.5, 1.0f, 0.125f},
                        {SignalSegment::Shape::kSaw, 3.0e10, 0.7f, -0.25f},
                        {SignalSegment::Shape::kSquare, 441.0, 0.5f, 0.0f},
                        {SignalSegment::Shape::kSquare, 2.0e10, 0.25f, 0.5f}};
  for (const Case& c : cases) {
    SignalSegment s = Segment(c.shape, c.frequency, c.level);
    s.offset = c.offset;
    s.from = 0.001;  // frame 44
    const auto out = Render({s}, 5000, 77);
    for (int n = 0; n < 5000; ++n) {
      // The phase counts from the rounded start frame 44, not from the exact 44.1 that 0.001 s
      // gives, so frame 44 itself has phase 0.
      const double cycles = c.frequency * (static_cast<double>(n - 44) / kRate);
      double wave = 0.0;
      if (c.shape == SignalSegment::Shape::kSaw) {
        // The half cycle added makes the wave start at 0 instead of -1, and floor keeps the
        // fraction in 0 to 1 for negative frequencies too: -0.25 cycles give 2 * 0.25 - 1 = -0.5.
        wave = 2.0 * (cycles + 0.5 - std::floor(cycles + 0.5)) - 1.0;
      } else {
        wave = cycles - std::floor(cycles) < 0.5 ? 1.0 : -1.0;
      }
      // Level and offset are applied in double and rounded to float once; rounding the wave first
      // could change the last bit. Before the start the offset is absent too.
      const float expected = n < 44 ? 0.0f : 0.0f + static_cast<float>(wave * c.level + c.offset);
      ASSERT_EQ(out[n], expected) << c.frequency << " at frame " << n;
    }
  }
}

TEST(SignalGenerator, BlocksDoNotChangeTheSignal) {
  std::vector<SignalSegment> segments = {Segment(SignalSegment::Shape::kSine, 330.0, 0.3f),
                                         Segment(SignalSegment::Shape::kNoise, 1.0, 0.1f)};
  segments[0].from = 0.01;
  segments[0].to = 0.05;
  segments[0].fade = 0.005;
  const auto whole = Render(segments, 4000, 4000);
  // Chunks of 37 put the start at frame 441 and the end at frame 2205 inside a chunk, not on its
  // edge.
  const auto blocks = Render(segments, 4000, 37);
  EXPECT_EQ(whole, blocks);
}

TEST(SignalGenerator, NoiseIsSeededAndBounded) {
  SignalSegment a = Segment(SignalSegment::Shape::kNoise, 1.0, 0.25f);
  SignalSegment b = a;
  b.seed = 2;
  const auto first = Render({a}, 10000, 512);
  const auto again = Render({a}, 10000, 64);
  const auto other = Render({b}, 10000, 512);
  // The chunk lengths differ as well, so the noise may depend on the seed and the frame only.
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  double sum = 0.0;
  double squares = 0.0;
  for (float v : first) {
    EXPECT_LE(std::fabs(v), 0.25f);
    sum += v;
    squares += static_cast<double>(v) * v;
  }
  // Uniform noise of peak 0.25: mean near 0, RMS near 0.25 / sqrt(3).
  EXPECT_NEAR(sum / 10000.0, 0.0, 0.01);
  EXPECT_NEAR(std::sqrt(squares / 10000.0), 0.25 / std::sqrt(3.0), 0.01);
}

TEST(SignalGenerator, ClicksFallOnTheirFrames) {
  SignalSegment s = Segment(SignalSegment::Shape::kClicks, 3.0, 0.8f);
  s.from = 0.5;
  const auto out = Render({s}, 88200, 1000);
  std::vector<int> clicks;
  for (int n = 0; n < 88200; ++n) {
    // Every frame that is not zero is listed, so a click wider than one frame would add entries
    // and fail the comparison.
    if (out[n] != 0.0f) {
      EXPECT_FLOAT_EQ(out[n], 0.8f);
      clicks.push_back(n);
    }
  }
  // From 0.5 s on, every third of a second: 22050 + round(k * 14700).
  EXPECT_EQ(clicks, (std::vector<int>{22050, 36750, 51450, 66150, 80850}));
}

TEST(SignalGenerator, SegmentsSumAndStopAtTheirEnds) {
  SignalSegment dc = Segment(SignalSegment::Shape::kConstant, 1.0, 0.2f);
  dc.from = 0.001;  // frame 44.1 rounds to 44
  dc.to = 0.002;    // frame 88.2 rounds to 88
  SignalSegment offset = Segment(SignalSegment::Shape::kSilence, 1.0, 0.0f);
  offset.offset = 0.5f;
  offset.from = 0.0015;  // frame 66
  // Without a fade, the first and last frames of the segment have the full level.
  dc.fade = 0.0;
  const auto out = Render({dc, offset}, 200, 50);
  EXPECT_EQ(out[43], 0.0f);
  EXPECT_FLOAT_EQ(out[44], 0.2f);
  EXPECT_FLOAT_EQ(out[66], 0.7f);
  EXPECT_FLOAT_EQ(out[87], 0.7f);
  // The end frame is exclusive: 87 still holds 0.2 + 0.5, and 88 holds the offset alone.
  EXPECT_FLOAT_EQ(out[88], 0.5f);
}

TEST(SignalGenerator, FadesRampLinearly) {
  SignalSegment dc = Segment(SignalSegment::Shape::kConstant, 1.0, 1.0f);
  dc.from = 0.0;
  dc.to = 1.0;
  dc.fade = 0.01;  // 441 frames
  const auto out = Render({dc}, 44100, 4096);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[220], 220.0 / 441.0, 1e-6);
  EXPECT_FLOAT_EQ(out[441], 1.0f);
  EXPECT_FLOAT_EQ(out[22050], 1.0f);
  // The closing ramp mirrors the opening one, counted back from the last frame, 44099, which is
  // itself 0.
  EXPECT_NEAR(out[44099 - 220], 220.0 / 441.0, 1e-6);
  EXPECT_FLOAT_EQ(out[44099], 0.0f);
}

}  // namespace
