// Sifter's grain cloud without the module around it: the grain clock, the
// random draws of each start and the scheduling of the starts over stretches
// of frames. Expected values come from the rules of the clock, the random
// draws and the start distance as Sifter defines them, or from the
// sample-by-sample reference clock below, written from those rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../../grain/GrainCloud.h"
#include "../../grain/GrainRandom.h"

namespace {

constexpr float kSampleRate = 44100.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The ratio table made at open: entry i = 2^(i / 64 - 5) in single precision.
const float* RatioTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(642);
    for (int32_t i = 0; i < 642; ++i) {
      t[static_cast<size_t>(i)] = static_cast<float>(std::exp2(i / 64.0 - 5.0));
    }
    return t;
  }();
  return table.data();
}

GrainCloud OpenCloud(int32_t outputs) {
  GrainCloud cloud;
  cloud.Open(kSampleRate, outputs, RatioTable());
  return cloud;
}

// The control inputs, one sample per frame: by default Pitch 5 V, Grain Size
// and Grain Rate 20 ms, no variation, no phase shift.
struct Inputs {
  explicit Inputs(int32_t frames)
      : pitch(Count(frames), 0.5f),
        size(Count(frames), 2.0f),
        rate(Count(frames), 2.0f),
        pitchVar(Count(frames), 0.0f),
        sizeVar(Count(frames), 0.0f),
        rateVar(Count(frames), 0.0f),
        phase(Count(frames), 0.0f) {}
  static size_t Count(int32_t frames) { return static_cast<size_t>(frames); }
  int32_t Length() const { return static_cast<int32_t>(pitch.size()); }
  std::vector<float> pitch, size, rate, pitchVar, sizeVar, rateVar, phase;
};

// A grain start at a frame of the whole run.
struct Start {
  int64_t frame;
  int32_t voice;
  float ratio;
  float offset;
  float length;
};

struct Result {
  std::vector<Start> starts;
  std::vector<float> latency;  // per frame
  std::vector<float> ratios;   // per frame, when asked for
  int32_t steadyStretches = 0;
  int32_t movingStretches = 0;
};

// Runs the cloud over every frame of `in`, cut into stretches whose lengths
// repeat `cuts`.
template <bool kRatios>
Result Drive(GrainCloud& cloud, const Inputs& in, const std::vector<int32_t>& cuts, int32_t voices,
             float allowance) {
  Result result;
  const int32_t frames = in.Length();
  result.latency.assign(static_cast<size_t>(frames), -1.0f);
  if (kRatios) result.ratios.assign(static_cast<size_t>(frames), -1.0f);
  std::vector<GrainCloud::GrainStart> starts;
  size_t cut = 0;
  for (int32_t s0 = 0; s0 < frames;) {
    const int32_t n = std::min(cuts[cut++ % cuts.size()], frames - s0);
    const size_t at = static_cast<size_t>(s0);
    const GrainCloud::Controls controls{
        in.pitch.data() + at,   in.size.data() + at,    in.rate.data() + at, in.pitchVar.data() + at,
        in.sizeVar.data() + at, in.rateVar.data() + at, in.phase.data() + at};
    starts.assign(static_cast<size_t>(n), GrainCloud::GrainStart{-1, -1, 0.0f, 0.0f, 0.0f});
    const GrainCloud::Stretch stretch =
        cloud.Run<kRatios>(controls, n, voices, allowance, result.latency.data() + at,
                           kRatios ? result.ratios.data() + at : nullptr, starts.data());
    ++(stretch.steady ? result.steadyStretches : result.movingStretches);
    int32_t last = -1;
    for (int32_t e = 0; e < stretch.starts; ++e) {
      const GrainCloud::GrainStart& g = starts[static_cast<size_t>(e)];
      EXPECT_GT(g.frame, last) << "stretch at " << s0;  // in order, one a frame at most
      EXPECT_LT(g.frame, n);
      last = g.frame;
      result.starts.push_back(Start{s0 + int64_t{g.frame}, g.voice, g.ratio, g.offset, g.length});
    }
    s0 += n;
  }
  return result;
}

template <bool kRatios = false>
Result Drive(GrainCloud& cloud, const Inputs& in, int32_t voices, float allowance = 0.0f) {
  return Drive<kRatios>(cloud, in, {128}, voices, allowance);
}

// Sifter's generator: state × 214013 + 2531011, bits 16 to 30.
struct Lcg {
  uint32_t state;
  int32_t Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFFu);
  }
  float Spread(float v) { return static_cast<float>(Next()) / 32767.0f * v * 2.0f - v; }
};

// The grain clock one frame at a time (the rate, the pitch, the counter and
// the starts), with a voice's start distance, for inputs whose every
// real-to-integer conversion is in range.
struct ReferenceClock {
  explicit ReferenceClock(int32_t outputs, uint32_t seed) : random{seed} {
    if (outputs > 0) share = 1.0f / static_cast<float>(outputs);
  }
  void Frame(const Inputs& in, size_t s, int32_t voices, float allowance, Result& out) {
    const float r = in.rate[s];
    if (r != lastRate && r > 0.0f) {
      period = kSampleRate * r * 0.01f;
      interval = static_cast<int32_t>(period * share - 1.0f);
      lastRate = r;
    }
    const float p = in.pitch[s];
    if (p != lastPitch) {
      lastPitch = p;
      const float x = p * 640.0f;
      const int32_t whole = static_cast<int32_t>(x);
      const float f = x - static_cast<float>(whole);
      const size_t n = static_cast<size_t>(std::clamp(whole, 0, 640));
      ratio = RatioTable()[n] + (RatioTable()[n + 1] - RatioTable()[n]) * f;
    }
    out.ratios.push_back(ratio);
    const int32_t lag = static_cast<int32_t>(in.phase[s] * period * 0.5f);
    const int64_t c = counter;
    counter = c + 1;
    if (c >= int64_t{lag} + interval + jitter) {
      counter = lag;
      if (voices > 0) {
        voice = voice + 1 == voices ? 0 : voice + 1;
        const float length = (random.Spread(in.sizeVar[s]) + in.size[s]) * (kSampleRate * 0.01f);
        const int32_t j = static_cast<int32_t>(static_cast<float>(interval) * in.rateVar[s]);
        const int64_t r2 = random.Next();
        jitter = static_cast<int32_t>((2 * r2 * j) / 32767 - j);
        const float offset = random.Spread(in.pitchVar[s]);
        out.starts.push_back(Start{static_cast<int64_t>(s), voice, ratio, offset, length});
        const int32_t back = static_cast<int32_t>((length + 0.5f) * (ratio + allowance));
        latency = static_cast<float>(back) * (1.0f / kSampleRate) * 100.0f;
      }
    }
    out.latency.push_back(latency);
  }
  Result Run(const Inputs& in, int32_t voices, float allowance) {
    Result out;
    for (size_t s = 0; s < in.pitch.size(); ++s) Frame(in, s, voices, allowance, out);
    return out;
  }

  Lcg random;
  float share = 1.0f;
  float lastRate = 0.0f;
  float lastPitch = 5.0f;
  float ratio = 1.0f;
  float period = 0.0f;
  int32_t interval = 0;
  int32_t jitter = 0;
  int64_t counter = 0;
  int32_t voice = 0;
  float latency = 0.0f;
};

uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }

// Every start, latency and (when both have them) ratio of two runs, bit for bit.
void ExpectSameRun(const Result& actual, const Result& expected) {
  ASSERT_EQ(actual.starts.size(), expected.starts.size());
  for (size_t e = 0; e < actual.starts.size(); ++e) {
    const Start& a = actual.starts[e];
    const Start& b = expected.starts[e];
    SCOPED_TRACE(testing::Message() << "start " << e << " at frame " << b.frame);
    ASSERT_EQ(a.frame, b.frame);
    ASSERT_EQ(a.voice, b.voice);
    ASSERT_EQ(Bits(a.ratio), Bits(b.ratio));
    ASSERT_EQ(Bits(a.offset), Bits(b.offset));
    ASSERT_EQ(Bits(a.length), Bits(b.length));
  }
  ASSERT_EQ(actual.latency.size(), expected.latency.size());
  for (size_t k = 0; k < actual.latency.size(); ++k) {
    ASSERT_EQ(Bits(actual.latency[k]), Bits(expected.latency[k])) << "frame " << k;
  }
  if (actual.ratios.empty() || expected.ratios.empty()) return;
  ASSERT_EQ(actual.ratios.size(), expected.ratios.size());
  for (size_t k = 0; k < actual.ratios.size(); ++k) {
    ASSERT_EQ(Bits(actual.ratios[k]), Bits(expected.ratios[k])) << "frame " << k;
  }
}

std::vector<int64_t> Frames(const Result& r) {
  std::vector<int64_t> frames;
  for (const Start& s : r.starts) frames.push_back(s.frame);
  return frames;
}

// Frames from each start to the next.
std::vector<int64_t> Gaps(const Result& r) {
  std::vector<int64_t> gaps;
  for (size_t e = 1; e < r.starts.size(); ++e) gaps.push_back(r.starts[e].frame - r.starts[e - 1].frame);
  return gaps;
}

TEST(GrainCloudClock, SteadyInputsStartAGrainEveryPeriod) {
  // 44100 Hz, one Output pin, Grain Rate and Grain Size 20 ms, Pitch 5 V:
  // period 882, interval 881, L = 882, back = 882, latency 2.0 (20 ms). The
  // counter runs from 0, so the first start is at frame 881.
  GrainCloud cloud = OpenCloud(1);
  const Result r = Drive<true>(cloud, Inputs(10000), 1);
  ASSERT_EQ(r.starts.size(), 11u);
  const float latency = 882.0f * (1.0f / 44100.0f) * 100.0f;
  EXPECT_NEAR(latency, 2.0f, 1e-6f);
  for (size_t e = 0; e < r.starts.size(); ++e) {
    const Start& s = r.starts[e];
    EXPECT_EQ(s.frame, 881 + 882 * static_cast<int64_t>(e));
    EXPECT_EQ(s.voice, 0);
    EXPECT_EQ(s.ratio, 1.0f);  // table entry 320
    EXPECT_EQ(s.offset, 0.0f);
    EXPECT_EQ(s.length, 882.0f);
  }
  for (size_t k = 0; k < r.latency.size(); ++k) {
    EXPECT_EQ(r.latency[k], k < 881 ? 0.0f : latency) << k;
    EXPECT_EQ(r.ratios[k], 1.0f) << k;
  }
}

TEST(GrainCloudClock, OutputsTakeTheStartsInTurn) {
  // Two Output pins: interval 440, a start every 441 frames, the first on
  // voice 1 (the second Output pin); three: 293, voices 1, 2, 0, 1, …
  {
    GrainCloud cloud = OpenCloud(2);
    const Result r = Drive(cloud, Inputs(5000), 2);
    ASSERT_EQ(r.starts.size(), 11u);
    for (size_t e = 0; e < r.starts.size(); ++e) {
      EXPECT_EQ(r.starts[e].frame, 440 + 441 * static_cast<int64_t>(e));
      EXPECT_EQ(r.starts[e].voice, e % 2 == 0 ? 1 : 0);
    }
  }
  {
    GrainCloud cloud = OpenCloud(3);
    const Result r = Drive(cloud, Inputs(3000), 3);
    ASSERT_EQ(r.starts.size(), 10u);
    for (size_t e = 0; e < r.starts.size(); ++e) {
      EXPECT_EQ(r.starts[e].frame, 293 + 294 * static_cast<int64_t>(e));
      EXPECT_EQ(r.starts[e].voice, static_cast<int32_t>((e + 1) % 3));
    }
  }
}

TEST(GrainCloudClock, LatencyFactorMovesTheLatencyAlone) {
  // Variable pitch with Latency Factor 2: back = trunc(882.5 × 3) = 2647,
  // latency about 6.0023 (60 ms); the starts are those of allowance 0.
  GrainCloud plain = OpenCloud(1);
  GrainCloud factor = OpenCloud(1);
  const Result a = Drive<true>(plain, Inputs(5000), 1, 0.0f);
  const Result b = Drive<true>(factor, Inputs(5000), 1, 2.0f);
  EXPECT_EQ(Frames(a), Frames(b));
  const float latency = 2647.0f * (1.0f / 44100.0f) * 100.0f;
  EXPECT_NEAR(latency, 6.0023f, 1e-4f);
  EXPECT_EQ(b.latency.back(), latency);
  EXPECT_EQ(b.starts.back().length, 882.0f);
  EXPECT_EQ(b.ratios, a.ratios);
}

TEST(GrainCloudClock, ARateNotAboveZeroFromTheStartStartsAGrainEveryFrame) {
  // The interval stays 0: the counter reaches 0 at every frame.
  for (float rate : {0.0f, -1.0f, kNaN, -kInfinity, kInfinity}) {
    GrainCloud cloud = OpenCloud(1);
    Inputs in(300);
    std::fill(in.rate.begin(), in.rate.end(), rate);
    const Result r = Drive(cloud, in, 1);
    ASSERT_EQ(r.starts.size(), 300u) << rate;
    for (size_t e = 0; e < r.starts.size(); ++e) EXPECT_EQ(r.starts[e].frame, static_cast<int64_t>(e));
  }
}

TEST(GrainCloudClock, ARateNotAboveZeroIsNotRemembered) {
  // 20 ms, then 0, -1, NaN and infinity, then 20 ms again (nothing to
  // recompute: still the last positive rate), then 10 ms (interval 440).
  GrainCloud cloud = OpenCloud(1);
  Inputs in(12000);
  const float rates[] = {2.0f, 0.0f, -1.0f, kNaN, kInfinity, 2.0f, 1.0f};
  for (size_t k = 0; k < in.rate.size(); ++k) in.rate[k] = rates[std::min<size_t>(k / 1500, 6)];
  const Result r = Drive(cloud, in, 1);
  for (const Start& s : r.starts) {
    if (s.frame < 9000) {
      EXPECT_EQ((s.frame - 881) % 882, 0) << s.frame;
    }
  }
  const std::vector<int64_t> gaps = Gaps(r);
  const std::vector<int64_t> frames = Frames(r);
  for (size_t e = 0; e < gaps.size(); ++e) {
    if (frames[e] >= 9000) {
      EXPECT_EQ(gaps[e], 441) << frames[e];
    }
  }
  EXPECT_GT(frames.back(), 11000);
}

TEST(GrainCloudClock, PhaseShiftMovesTheLaterStartsByHalfAPeriodPerUnit) {
  // A steady Phase Shift of 0.3 from the start: lag trunc(0.3 × 882 × 0.5) =
  // 132 delays the first start alone. A step from 0 to 0.1 at frame 2000
  // (lag 44) moves every later start 44 frames later; back to 0 at 5000
  // moves them back.
  {
    GrainCloud cloud = OpenCloud(1);
    Inputs in(6000);
    std::fill(in.phase.begin(), in.phase.end(), 0.3f);
    const Result r = Drive(cloud, in, 1);
    ASSERT_FALSE(r.starts.empty());
    for (size_t e = 0; e < r.starts.size(); ++e) {
      EXPECT_EQ(r.starts[e].frame, 881 + 132 + 882 * static_cast<int64_t>(e));
    }
  }
  GrainCloud cloud = OpenCloud(1);
  Inputs in(8000);
  std::fill(in.phase.begin() + 2000, in.phase.begin() + 5000, 0.1f);
  const Result r = Drive(cloud, in, 1);
  for (const Start& s : r.starts) {
    const int64_t unshifted = s.frame < 2000 ? s.frame : s.frame < 5000 ? s.frame - 44 : s.frame;
    EXPECT_EQ((unshifted - 881) % 882, 0) << s.frame;
  }
  EXPECT_EQ(r.starts.size(), 9u);
}

TEST(GrainCloudClock, HostileControlsVaryNothing) {
  // A NaN, infinite or huge Phase Shift shifts nothing; a non-finite Grain
  // Rate Var spreads nothing.
  GrainCloud reference = OpenCloud(1);
  const std::vector<int64_t> expected = Frames(Drive(reference, Inputs(6000), 1));
  for (float phase : {kNaN, kInfinity, -kInfinity, 1e30f, -1e30f}) {
    GrainCloud cloud = OpenCloud(1);
    Inputs in(6000);
    std::fill(in.phase.begin(), in.phase.end(), phase);
    EXPECT_EQ(Frames(Drive(cloud, in, 1)), expected) << phase;
  }
  for (float spread : {kNaN, kInfinity, -kInfinity}) {
    GrainCloud cloud = OpenCloud(1);
    Inputs in(6000);
    std::fill(in.rateVar.begin(), in.rateVar.end(), spread);
    EXPECT_EQ(Frames(Drive(cloud, in, 1)), expected) << spread;
  }
}

TEST(GrainCloudPitch, SpeedRatioFollowsTheTableOneVoltPerOctave) {
  GrainCloud cloud = OpenCloud(1);
  const float table640 = RatioTable()[640];
  const float table641 = RatioTable()[641];
  struct Case {
    float pitch;
    double low;
    double high;
  };
  const Case cases[] = {
      {0.6f, 2.0 - 4e-6, 2.0 + 4e-6},    // 6 V: speed 2 within a few millionths
      {0.5f, 1.0, 1.0},                  // 5 V: entry 320
      {0.4f, 0.5 - 2e-6, 0.5 + 2e-6},    // 4 V: half speed
      {0.0f, 1.0 / 32, 1.0 / 32},        // 0 V: entry 0
      {1.0f, 32.0, 32.0},                // 10 V: entry 640
      {1.0004f, table640, table641},     // above 10 V: between entries 640 and 641
      {3.0f, 32.0, 32.0},                // far above: fraction 0 at entry 640
      {1e30f, 32.0, 32.0},               // beyond the limit
      {-0.001f, 0.0, 1.0 / 32 - 1e-6},   // slightly below 0 V: below 1/32
      {-5.0f, 1.0 / 32, 1.0 / 32},       // far below: fraction 0 at entry 0
      {kNaN, 1.0 / 32, 1.0 / 32},        // the lower end
      {-kInfinity, 1.0 / 32, 1.0 / 32},  //
      {kInfinity, 32.0, 32.0},           //
  };
  Inputs in(40 * static_cast<int32_t>(std::size(cases)));
  for (size_t k = 0; k < in.pitch.size(); ++k) in.pitch[k] = cases[k / 40].pitch;
  const Result r = Drive<true>(cloud, in, {7, 128, 3}, 1, 0.0f);
  for (size_t k = 0; k < in.pitch.size(); ++k) {
    const Case& c = cases[k / 40];
    EXPECT_GE(r.ratios[k], c.low) << "pitch " << c.pitch;
    EXPECT_LE(r.ratios[k], c.high) << "pitch " << c.pitch;
  }
  // Slightly below 0 V: entry 0 with the negative fraction -0.64.
  const size_t below = 8 * 40;
  const double f = static_cast<double>(-0.001f * 640.0f);
  EXPECT_NEAR(r.ratios[below], RatioTable()[0] + (RatioTable()[1] - RatioTable()[0]) * f, 1e-8);
  // Each start carries the ratio in force at its frame.
  for (const Start& s : r.starts) EXPECT_EQ(Bits(s.ratio), Bits(r.ratios[static_cast<size_t>(s.frame)]));
}

TEST(GrainCloudPitch, TheFirstSampleSetsTheRatio) {
  // The last Pitch starts at 5.0 (50 V): any other first sample sets the
  // ratio at once, and 5.0 itself leaves it at 1.
  GrainCloud cloud = OpenCloud(1);
  Inputs in(4);
  std::fill(in.pitch.begin(), in.pitch.end(), 0.6f);
  EXPECT_NEAR(Drive<true>(cloud, in, 1).ratios[0], 2.0f, 4e-6f);
  GrainCloud fifty = OpenCloud(1);
  std::fill(in.pitch.begin(), in.pitch.end(), 5.0f);
  EXPECT_EQ(Drive<true>(fifty, in, 1).ratios, std::vector<float>(4, 1.0f));
}

TEST(GrainCloudDraws, EachStartDrawsSizeIntervalAndSpeedInThatOrder) {
  // Grain Size Var 10 ms, Grain Rate Var 0.5 (j = trunc(881 × 0.5) = 440),
  // Pitch Var 0.2: per start d, r2 and o from Sifter's generator, and
  // no draw between two starts.
  const uint32_t seed = 20240611u;
  GrainRandom::Seed(seed);
  Lcg lcg{seed};
  GrainCloud cloud = OpenCloud(1);
  Inputs in(60000);
  std::fill(in.sizeVar.begin(), in.sizeVar.end(), 1.0f);
  std::fill(in.rateVar.begin(), in.rateVar.end(), 0.5f);
  std::fill(in.pitchVar.begin(), in.pitchVar.end(), 0.2f);
  const Result r = Drive(cloud, in, 1);
  ASSERT_GT(r.starts.size(), 50u);
  int64_t next = 881;  // the counter runs from 0
  for (const Start& s : r.starts) {
    SCOPED_TRACE(testing::Message() << "start at " << s.frame);
    ASSERT_EQ(s.frame, next);
    const float d = lcg.Spread(1.0f);
    const int32_t r2 = lcg.Next();
    const float o = lcg.Spread(0.2f);
    EXPECT_EQ(Bits(s.length), Bits((d + 2.0f) * 441.0f));
    EXPECT_EQ(Bits(s.offset), Bits(o));
    const int64_t jitter = (2 * int64_t{r2} * 440) / 32767 - 440;
    ASSERT_GE(jitter, -440);
    ASSERT_LE(jitter, 440);
    next = s.frame + 881 + jitter + 1;
    const int32_t back = static_cast<int32_t>((s.length + 0.5f) * 1.0f);
    EXPECT_EQ(r.latency[static_cast<size_t>(s.frame)], static_cast<float>(back) * (1.0f / 44100.0f) * 100.0f);
  }
}

TEST(GrainCloudDraws, GrainRateVarSpreadsTheIntervalEitherWay) {
  // j = ±440 for Grain Rate Var ±0.5: gaps of 882 ± 440, both ends within
  // reach; the negative spread mirrors the positive one draw by draw.
  std::vector<int64_t> gaps[2];
  for (int side = 0; side < 2; ++side) {
    GrainRandom::Seed(7);
    GrainCloud cloud = OpenCloud(1);
    Inputs in(600000);
    std::fill(in.rateVar.begin(), in.rateVar.end(), side == 0 ? 0.5f : -0.5f);
    gaps[side] = Gaps(Drive(cloud, in, 1));
    ASSERT_GT(gaps[side].size(), 500u);
    const auto [low, high] = std::minmax_element(gaps[side].begin(), gaps[side].end());
    EXPECT_GE(*low, 882 - 440);
    EXPECT_LE(*high, 882 + 440);
    EXPECT_LT(*low, 882 - 400);
    EXPECT_GT(*high, 882 + 400);
  }
  const size_t common = std::min(gaps[0].size(), gaps[1].size());
  for (size_t e = 0; e < common; ++e) EXPECT_EQ(gaps[0][e] - 882, 882 - gaps[1][e]) << e;
}

TEST(GrainCloudDraws, LongIntervalsJitterWithinTheirSpread) {
  // Grain Rate 1 s: interval 44099, Grain Rate Var 1: j = 44099, above
  // 32768, where 2 × r2 × j no longer fits 32 bits.
  const uint32_t seed = 99u;
  GrainRandom::Seed(seed);
  Lcg lcg{seed};
  GrainCloud cloud = OpenCloud(1);
  Inputs in(3000000);
  std::fill(in.rate.begin(), in.rate.end(), 100.0f);
  std::fill(in.rateVar.begin(), in.rateVar.end(), 1.0f);
  const Result r = Drive(cloud, in, 1);
  ASSERT_GT(r.starts.size(), 30u);
  int64_t next = 44099;
  for (const Start& s : r.starts) {
    ASSERT_EQ(s.frame, next);
    lcg.Next();
    const int64_t jitter = (2 * int64_t{lcg.Next()} * 44099) / 32767 - 44099;
    lcg.Next();
    ASSERT_GE(jitter, -44099);
    ASSERT_LE(jitter, 44099);
    next = s.frame + 44099 + jitter + 1;
  }
}

TEST(GrainCloudDraws, WithoutVoicesTheClockRunsButDrawsNothing) {
  // The counter resets at every start, so a cloud later given voices starts
  // where one with voices throughout would; the latency stays 0, and the
  // first voiced start takes the generator's first draws.
  GrainRandom::Seed(5);
  GrainCloud cloud = OpenCloud(1);
  Inputs in(2000);
  std::fill(in.sizeVar.begin(), in.sizeVar.end(), 1.0f);
  const Result silent = Drive(cloud, in, 0);
  EXPECT_TRUE(silent.starts.empty());
  EXPECT_EQ(silent.latency, std::vector<float>(2000, 0.0f));
  const Result voiced = Drive(cloud, in, 1);
  ASSERT_FALSE(voiced.starts.empty());
  EXPECT_EQ(voiced.starts[0].frame, 881 + 882 * 2 - 2000);
  Lcg lcg{5};
  EXPECT_EQ(Bits(voiced.starts[0].length), Bits((lcg.Spread(1.0f) + 2.0f) * 441.0f));
}

// Controls that hold still over long spans (steady stretches) and move
// frame by frame in others, every variation on, several voices: the cloud
// gives what the sample-by-sample reference clock gives, bit for bit,
// however the frames are cut into stretches.
Inputs Varied(int32_t frames, uint32_t seed) {
  Inputs in(frames);
  Lcg lcg{seed};
  auto uniform = [&](float low, float high) {
    return low + (high - low) * static_cast<float>(lcg.Next()) / 32767.0f;
  };
  for (int32_t s0 = 0; s0 < frames;) {
    const int32_t span = 50 + lcg.Next() % 2000;
    const bool moving = lcg.Next() % 3 == 0;
    float pitch = uniform(0.3f, 0.7f);
    float rate = uniform(0.05f, 3.0f);
    float phase = uniform(-0.5f, 1.0f);
    const float size = uniform(0.1f, 6.0f);
    const float pitchVar = uniform(0.0f, 0.3f);
    const float sizeVar = uniform(0.0f, 1.0f);
    const float rateVar = uniform(-0.8f, 0.8f);
    for (int32_t k = s0; k < std::min(frames, s0 + span); ++k) {
      const size_t at = static_cast<size_t>(k);
      if (moving) {
        pitch += uniform(-0.002f, 0.002f);
        if (lcg.Next() % 4 == 0) rate = uniform(-0.5f, 3.0f);
        if (lcg.Next() % 8 == 0) phase = uniform(-0.5f, 1.0f);
      }
      in.pitch[at] = pitch;
      in.rate[at] = rate;
      in.phase[at] = phase;
      in.size[at] = size;
      in.pitchVar[at] = pitchVar;
      in.sizeVar[at] = sizeVar;
      in.rateVar[at] = rateVar;
    }
    s0 += span;
  }
  return in;
}

TEST(GrainCloudSchedule, StretchesGiveTheReferenceClockFrameByFrame) {
  const std::vector<std::vector<int32_t>> cutsList = {{128}, {1}, {7, 128, 1, 64, 33}, {16}, {4096}};
  for (int32_t voices : {1, 2, 5}) {
    for (float allowance : {0.0f, 3.0f}) {
      const uint32_t seed = 1000u + static_cast<uint32_t>(voices);
      const Inputs in = Varied(120000, seed);
      ReferenceClock reference(voices, seed);
      const Result expected = reference.Run(in, voices, allowance);
      ASSERT_GT(expected.starts.size(), 200u);
      for (const std::vector<int32_t>& cuts : cutsList) {
        SCOPED_TRACE(testing::Message() << voices << " voices, allowance " << allowance << ", stretches of "
                                        << cuts[0] << " frames first");
        GrainRandom::Seed(seed);
        GrainCloud fixed = OpenCloud(voices);
        const Result a = Drive<false>(fixed, in, cuts, voices, allowance);
        ExpectSameRun(a, expected);
        GrainRandom::Seed(seed);
        GrainCloud variable = OpenCloud(voices);
        const Result b = Drive<true>(variable, in, cuts, voices, allowance);
        ExpectSameRun(b, expected);
        if (cuts[0] == 128) {
          // Both ways of running a stretch took part.
          EXPECT_GT(b.steadyStretches, 100);
          EXPECT_GT(b.movingStretches, 100);
        }
      }
    }
  }
}

TEST(GrainCloudSchedule, ASteadyStretchReportsOneRatio) {
  // A stretch whose controls hold still is steady, with one ratio; a Pitch,
  // Grain Rate or Phase Shift that moves inside it makes it frame by frame.
  GrainCloud cloud = OpenCloud(1);
  Inputs in(128 * 5);
  in.pitch[128 + 60] = 0.55f;
  in.rate[256 + 3] = 2.5f;
  in.phase[384 + 127] = 0.25f;
  const Result r = Drive<true>(cloud, in, 1);
  EXPECT_EQ(r.movingStretches, 4);  // the first stretch sets the ratio (50 V before)
  EXPECT_EQ(r.steadyStretches, 1);
}

}  // namespace
