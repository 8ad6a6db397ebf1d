#include "GrainCloud.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "../dsp/FloatMode.h"
#include "Grain.h"
#include "GrainRandom.h"
#include "GrainUnits.h"

namespace {

constexpr float kLargest = std::numeric_limits<float>::max();

// Whether the Grain Rate and Pitch samples all equal the last ones (nothing
// to recompute) and the Phase Shift samples are all one value, over n frames.
bool Steady(const float* rate, float lastRate, const float* pitch, float lastPitch, const float* phase,
            int32_t n) {
  const __m128 r0 = _mm_set1_ps(lastRate);
  const __m128 p0 = _mm_set1_ps(lastPitch);
  const __m128i f0 = _mm_set1_epi32(std::bit_cast<int32_t>(phase[0]));
  __m128i same = _mm_set1_epi32(-1);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 r = _mm_cmpeq_ps(_mm_loadu_ps(rate + j), r0);
    const __m128 p = _mm_cmpeq_ps(_mm_loadu_ps(pitch + j), p0);
    const __m128i f = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(phase + j)), f0);
    same = _mm_and_si128(same, _mm_and_si128(_mm_castps_si128(_mm_and_ps(r, p)), f));
  }
  bool steady = _mm_movemask_epi8(same) == 0xFFFF;
  for (; j < n; ++j) {
    steady = steady && rate[j] == lastRate && pitch[j] == lastPitch &&
             std::bit_cast<uint32_t>(phase[j]) == std::bit_cast<uint32_t>(phase[0]);
  }
  return steady;
}

}  // namespace

// [owner] Called from the module's open.
void GrainCloud::Open(float sampleRate, int32_t outputs, const float* ratioTable) {
  if (outputs > 0) setup.outputShare = 1.0f / static_cast<float>(outputs);
  setup.sampleRate = sampleRate;
  setup.samplesPerUnit = sampleRate * sifter::kUnitSeconds;
  setup.invSampleRate = 1.0f / sampleRate;
  setup.ratioTable = ratioTable;
}

// [audio] The cloud's members copied into one local of Run, with the
// steps of the clock; Run stores the state back once, at the end. The loops
// and the per-frame steps inline into Run; a grain start (StartAt, with its
// three draws) stays out of line, as the lambda it replaces did: inlined
// twice it measured slower (bench/README.md).
struct GrainCloud::Pass {
  const Setup set;
  State s;
  const Controls in;
  const float allowance;
  const int32_t voices;
  GrainStart* const starts;
  int32_t count = 0;

  // Frames of the clock's lag for a Phase Shift sample. A shift that is NaN,
  // infinite or beyond the integer range (truncated to INT32_MIN: a NaN or
  // infinite Phase Shift, an infinite period) shifts nothing.
  int32_t Lag(float shift) const {
    const int32_t truncated = FloatMode::Truncate(shift * s.periodSamples * 0.5f);
    return truncated != INT32_MIN ? truncated : 0;
  }

  // A Grain Rate sample r (pin units): a new positive one sets the period and
  // the interval; a non-finite one is ignored like one at or below 0.
  void FollowRate(float r) {
    if (r != s.lastRate && r > 0.0f && r <= kLargest) {
      s.periodSamples = set.sampleRate * r * sifter::kUnitSeconds;
      s.baseInterval = FloatMode::Truncate(s.periodSamples * set.outputShare - 1.0f);
      s.lastRate = r;
    }
  }

  // A Pitch sample p (pin units): a new one sets the speed ratio, read from
  // the table between the two entries around p × 640.
  void FollowPitch(float p) {
    if (p != s.lastPitch) {
      s.lastPitch = p;
      const float x =
          std::max(-sifter::kPitchStepsLimit, std::min(p * sifter::kRatioSteps, sifter::kPitchStepsLimit));
      const int32_t whole = FloatMode::Truncate(x);
      const float f = x - static_cast<float>(whole);
      const int32_t at = std::clamp(whole, 0, sifter::kRatioLast);
      const float* const ratios = set.ratioTable;
      s.pitchRatio = ratios[at] + (ratios[at + 1] - ratios[at]) * f;
    }
  }

  // Grain start at stretch frame k, the counter just reset: the next voice,
  // then the three draws in the order size, interval, speed offset.
  void StartAt(int32_t k) {
    if (voices <= 0) return;
    ++s.voiceIndex;
    if (s.voiceIndex >= voices) s.voiceIndex = 0;
    const float sizeChange = GrainRandom::Spread(in.sizeVar[k]);
    const float length = (sizeChange + in.size[k]) * set.samplesPerUnit;
    // A non-finite spread varies nothing; one beyond the integer range
    // (INT32_MIN) is kept to ±INT32_MAX, so the jitter fits 32 bits.
    const float spread = static_cast<float>(s.baseInterval) * in.rateVar[k];
    const int32_t j = std::fabs(spread) <= kLargest ? std::max(FloatMode::Truncate(spread), -INT32_MAX) : 0;
    const int64_t draw = GrainRandom::Next();
    s.rateJitter = static_cast<int32_t>((2 * draw * j) / GrainRandom::kMax - j);
    const float offset = GrainRandom::Spread(in.pitchVar[k]);
    starts[count++] = GrainStart{k, s.voiceIndex, s.pitchRatio, offset, length};
    const int32_t back = Grain::StartDistance(length, s.pitchRatio, allowance);
    s.latency = static_cast<float>(back) * set.invSampleRate * sifter::kUnitsPerSecond;
  }

  // Nothing to recompute and one lag over the stretch: the starts follow from
  // the counter alone (RunMoving, frame by frame, gives the same frames).
  void RunSteady(int32_t n, float* latencyOut) {
    const int32_t lag = Lag(in.phase[0]);
    int32_t k = 0;
    while (k < n) {
      const int64_t wait =
          std::max<int64_t>(int64_t{lag} + s.baseInterval + s.rateJitter - s.clockCounter, 0);
      const int32_t at = wait < n - k ? k + static_cast<int32_t>(wait) : n;
      std::fill(latencyOut + k, latencyOut + at, s.latency);
      s.clockCounter += at - k;
      if (at == n) break;
      s.clockCounter = lag;
      StartAt(at);
      latencyOut[at] = s.latency;
      k = at + 1;
    }
  }

  // Frame by frame: Grain Rate, Pitch, then the clock.
  template <bool kRatios>
  void RunMoving(int32_t n, float* latencyOut, float* ratios) {
    for (int32_t k = 0; k < n; ++k) {
      FollowRate(in.rate[k]);
      FollowPitch(in.pitch[k]);
      if (kRatios) ratios[k] = s.pitchRatio;
      // Counter and sum are wide, so no extreme input makes the counter wrap
      // below a start it can then never reach.
      const int32_t lag = Lag(in.phase[k]);
      const int64_t c = s.clockCounter;
      s.clockCounter = c + 1;
      if (c >= int64_t{lag} + s.baseInterval + s.rateJitter) {
        s.clockCounter = lag;
        StartAt(k);
      }
      latencyOut[k] = s.latency;
    }
  }
};

template <bool kRatios>
GrainCloud::Stretch GrainCloud::Run(const Controls& in, int32_t n, int32_t voices, float allowance,
                                    float* latencyOut, float* ratios, GrainStart* starts) {
  if (n <= 0) return Stretch{0, true};
  Pass pass{setup, state, in, allowance, voices, starts};
  const bool steady = Steady(in.rate, pass.s.lastRate, in.pitch, pass.s.lastPitch, in.phase, n);
  if (steady) {
    pass.RunSteady(n, latencyOut);
    if (kRatios) std::fill(ratios, ratios + n, pass.s.pitchRatio);
  } else {
    pass.RunMoving<kRatios>(n, latencyOut, ratios);
  }
  state = pass.s;
  return Stretch{pass.count, steady};
}

template GrainCloud::Stretch GrainCloud::Run<false>(const Controls&, int32_t, int32_t, float, float*, float*,
                                                    GrainStart*);
template GrainCloud::Stretch GrainCloud::Run<true>(const Controls&, int32_t, int32_t, float, float*, float*,
                                                   GrainStart*);
