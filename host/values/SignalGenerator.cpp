/*
 * Renders a sum of timed segments block by block. The constructor turns each segment's seconds
 * into frame numbers once; Render then clips each segment to the current block, sends the frames
 * inside fades through Sample and the run between them through AddSteady. The frame clock and each
 * segment's noise state carry over between calls, so a generator yields its signal once, in order.
 * The steady loops repeat Sample's formulas, so a change to a shape has to be made in both places.
 */
#include "SignalGenerator.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "TextParts.h"

namespace modhost {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// An infinite time becomes the largest int64, which Render and Sample read as "no end"; llround
// has no defined result for infinity. Negative times count as 0, the rest round to the nearest
// frame: 0.01 s at 44100 Hz is frame 441.
int64_t Frames(double seconds, double rate) {
  if (std::isinf(seconds)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::llround(std::max(seconds, 0.0) * rate));
}

// Below this magnitude a double converts to int32 and back exactly.
constexpr double kInt32Range = 2147483648.0;

// std::floor without the library call for |x| < 2^31; elsewhere (and for
// NaN) std::floor itself. The result differs only in the sign of a zero,
// which every use subtracts from x and so cannot see.
double Floor(double x) {
  // Written as a negated "less than" so that NaN, for which every comparison is false, also takes
  // this branch and never reaches the cast.
  if (!(std::fabs(x) < kInt32Range)) return std::floor(x);
  // The cast cuts towards zero, which is one too high for negative fractions: -1.5 becomes -1,
  // which is greater than x, so the result is -2.
  const double t = static_cast<double>(static_cast<int32_t>(x));
  return t > x ? t - 1.0 : t;
}

// xorshift32: a deterministic noise source that needs no library state.
uint32_t NextNoise(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

struct ShapeName {
  const char* name;
  SignalSegment::Shape shape;
};

// ShapeFromName and ShapeNames both read this table, so a shape added here is accepted and listed
// in messages at once, in this order.
constexpr ShapeName kShapeNames[] = {
    {"sine", SignalSegment::Shape::kSine},       {"saw", SignalSegment::Shape::kSaw},
    {"square", SignalSegment::Shape::kSquare},   {"noise", SignalSegment::Shape::kNoise},
    {"clicks", SignalSegment::Shape::kClicks},   {"constant", SignalSegment::Shape::kConstant},
    {"silence", SignalSegment::Shape::kSilence},
};

}  // namespace

// A segment whose end is not after its start is kept, but Render skips it in every block.
SignalGenerator::SignalGenerator(std::vector<SignalSegment> segments, double rate) : sampleRate(rate) {
  for (const SignalSegment& segment : segments) {
    State state;
    state.segment = segment;
    state.first = Frames(segment.from, rate);
    state.end = Frames(segment.to, rate);
    state.fadeFrames = Frames(segment.fade, rate);
    // A zero state would stay zero; any other seed gives a full-length sequence.
    state.noise = segment.seed != 0 ? segment.seed : 0x9E3779B9u;
    states.push_back(state);
  }
}

// The match is exact, case included; without one, `shape` keeps its value.
bool SignalGenerator::ShapeFromName(const std::string& name, SignalSegment::Shape& shape) {
  for (const ShapeName& s : kShapeNames) {
    if (name == s.name) {
      shape = s.shape;
      return true;
    }
  }
  return false;
}

std::string SignalGenerator::ShapeNames() {
  std::vector<std::string> names;
  for (const ShapeName& s : kShapeNames) names.emplace_back(s.name);
  return Join(names);
}

// One frame of a segment with its fades. Time counts from the segment's own first frame, so each
// wave starts at phase 0 wherever the segment lies. Noise advances its state here, so a frame must
// be asked for once and in order.
float SignalGenerator::Sample(State& state, int64_t frame) const {
  const SignalSegment& s = state.segment;
  const double t = static_cast<double>(frame - state.first) / sampleRate;
  const double cycles = s.frequency * t;
  double wave = 0.0;
  switch (s.shape) {
    case SignalSegment::Shape::kSine:
      wave = std::sin(kTwoPi * cycles);
      break;
    case SignalSegment::Shape::kSaw: {
      // Starts at 0 and rises, like the sine.
      const double phase = cycles + 0.5;
      // At 0.25 cycles the phase 0.75 gives 0.5; at 0.5 cycles the phase reaches 1.0, wraps and
      // gives -1.
      wave = 2.0 * (phase - Floor(phase)) - 1.0;
      break;
    }
    case SignalSegment::Shape::kSquare:
      wave = cycles - Floor(cycles) < 0.5 ? 1.0 : -1.0;
      break;
    case SignalSegment::Shape::kNoise:
      // The 32-bit value divided by 2^31 lies from 0 to just under 2, so the wave stays within
      // [-1, 1).
      wave = static_cast<double>(NextNoise(state.noise)) / 2147483648.0 - 1.0;
      break;
    case SignalSegment::Shape::kClicks: {
      // One frame of full level at every click time from the start on: the
      // frames nearest to k / frequency seconds.
      const int64_t n = frame - state.first;
      // A frequency of 0 or less leaves the period at 0, which means a single click on the first
      // frame.
      const double period = s.frequency > 0.0 ? sampleRate / s.frequency : 0.0;
      if (period <= 0.0) {
        wave = n == 0 ? 1.0 : 0.0;
        break;
      }
      // k is the click nearest to this frame; its neighbours are tried too, as click times are
      // rounded to whole frames. At 44100 Hz and 1000 clicks per second the period is 44.1: frame
      // 44 gives k = 1, and 44.1 rounds to 44, so it clicks. Clicks that fall on the same frame
      // set the wave to 1 and don't add up.
      const double k = std::floor(static_cast<double>(n) / period + 0.5);
      for (double c = std::max(k - 1.0, 0.0); c <= k + 1.0; c += 1.0) {
        if (std::llround(c * period) == n) wave = 1.0;
      }
      break;
    }
    case SignalSegment::Shape::kConstant:
      wave = 1.0;
      break;
    case SignalSegment::Shape::kSilence:
      wave = 0.0;
      break;
  }
  double gain = 1.0;
  if (state.fadeFrames > 0) {
    const int64_t in = frame - state.first;
    // Counted to the last frame, which so gets gain 0. Without an end the distance is set to the
    // fade length, which never lowers the gain.
    const int64_t out =
        state.end == std::numeric_limits<int64_t>::max() ? state.fadeFrames : state.end - 1 - frame;
    // The nearer end decides. With 4 fade frames the gains run 0, 0.25, 0.5, 0.75, then 1; a
    // segment shorter than its two fades turns back before it reaches full level.
    const int64_t edge = std::min(in, out);
    if (edge < state.fadeFrames) gain = static_cast<double>(edge) / static_cast<double>(state.fadeFrames);
  }
  // The offset stands outside the gain, so it is there in full from the first frame to the last,
  // for silence too.
  return static_cast<float>(wave * s.level * gain + s.offset);
}

void SignalGenerator::AddSaw(const State& state, float* out, int64_t from, int64_t to) const {
  const SignalSegment& s = state.segment;
  const double level = s.level;
  const double offset = s.offset;
  int64_t f = from;
#if defined(__SSE2__) || defined(_M_X64)
  // Two frames at a time, each operation the one the scalar formula does.
  const __m128d rate = _mm_set1_pd(sampleRate);
  const __m128d frequency = _mm_set1_pd(s.frequency);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d levels = _mm_set1_pd(level);
  const __m128d offsets = _mm_set1_pd(offset);
  const __m128d range = _mm_set1_pd(kInt32Range);
  // -0.0 has only the sign bit set, so the andnot below clears that bit and leaves the absolute
  // value.
  const __m128d sign = _mm_set1_pd(-0.0);
  // _mm_set_pd takes the high lane first, so the earlier frame sits in the low lane and ends up in
  // v[0].
  __m128d n = _mm_set_pd(static_cast<double>(f + 1 - state.first), static_cast<double>(f - state.first));
  for (; f + 2 <= to; f += 2, out += 2) {
    const __m128d phase = _mm_add_pd(_mm_mul_pd(frequency, _mm_div_pd(n, rate)), half);
    __m128d whole;
    // Mask 3 means both lanes fit an int32. If either doesn't, or is NaN, both go through
    // std::floor, as in Floor.
    if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, phase), range)) == 3) {
      const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(phase));
      // The comparison gives an all-ones mask, which picks 1.0 to subtract in just the lanes where
      // truncation rounded up.
      whole = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, phase), one));
    } else {
      alignas(16) double p[2];
      _mm_store_pd(p, phase);
      whole = _mm_set_pd(std::floor(p[1]), std::floor(p[0]));
    }
    const __m128d wave = _mm_sub_pd(_mm_mul_pd(two, _mm_sub_pd(phase, whole)), one);
    alignas(16) float v[4];
    _mm_store_ps(v, _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(wave, levels), offsets)));
    out[0] += v[0];
    out[1] += v[1];
    n = _mm_add_pd(n, two);
  }
#endif
  // Takes the odd frame the pairs leave over, or the whole run when there is no SSE2.
  for (; f < to; ++f, ++out) {
    const double t = static_cast<double>(f - state.first) / sampleRate;
    const double phase = s.frequency * t + 0.5;
    const double wave = 2.0 * (phase - Floor(phase)) - 1.0;
    *out += static_cast<float>(wave * level + offset);
  }
}

void SignalGenerator::AddSteady(State& state, float* out, int64_t from, int64_t to) const {
  const SignalSegment& s = state.segment;
  const double level = s.level;
  const double offset = s.offset;
  switch (s.shape) {
    case SignalSegment::Shape::kSine:
      for (int64_t f = from; f < to; ++f, ++out) {
        const double t = static_cast<double>(f - state.first) / sampleRate;
        *out += static_cast<float>(std::sin(kTwoPi * (s.frequency * t)) * level + offset);
      }
      break;
    case SignalSegment::Shape::kSaw:
      AddSaw(state, out, from, to);
      break;
    case SignalSegment::Shape::kSquare:
      for (int64_t f = from; f < to; ++f, ++out) {
        const double cycles = s.frequency * (static_cast<double>(f - state.first) / sampleRate);
        const double wave = cycles - Floor(cycles) < 0.5 ? 1.0 : -1.0;
        *out += static_cast<float>(wave * level + offset);
      }
      break;
    case SignalSegment::Shape::kNoise:
      for (int64_t f = from; f < to; ++f, ++out) {
        // One step per frame, as in Sample, so the sequence runs on unbroken across the borders of
        // the fades.
        const double wave = static_cast<double>(NextNoise(state.noise)) / 2147483648.0 - 1.0;
        *out += static_cast<float>(wave * level + offset);
      }
      break;
    case SignalSegment::Shape::kClicks:
      for (int64_t f = from; f < to; ++f, ++out) *out += Sample(state, f);
      break;
    case SignalSegment::Shape::kConstant:
    case SignalSegment::Shape::kSilence: {
      // Neither shape depends on the frame and the gain here is 1, so one sample serves the whole
      // run. For an empty run it is computed but not added.
      const float v = Sample(state, from);
      for (int64_t f = from; f < to; ++f, ++out) *out += v;
      break;
    }
  }
}

void SignalGenerator::Render(float* out, int32_t frames) {
  std::fill(out, out + frames, 0.0f);
  for (State& state : states) {
    const int64_t from = std::max(state.first, clock);
    const int64_t to = std::min(state.end, clock + frames);
    if (from >= to) continue;
    // Full level (gain 1) from the end of the fade-in to the start of the
    // fade-out; a segment without an end fades only in.
    int64_t steadyFrom = from;
    int64_t steadyTo = to;
    if (state.fadeFrames > 0) {
      // Both borders are clamped to the block. For frames 0 to 100 with a fade of 10, a block of
      // 64 is steady from 10 to 64, and the next one from 64 to 90, with Sample doing 90 to 99.
      steadyFrom = std::clamp(state.first + state.fadeFrames, from, to);
      if (state.end != std::numeric_limits<int64_t>::max()) {
        // steadyFrom as the lower bound keeps the three runs in order when the fades overlap: the
        // steady run is then empty and Sample does the rest.
        steadyTo = std::clamp(state.end - state.fadeFrames, steadyFrom, to);
      }
    }
    for (int64_t f = from; f < steadyFrom; ++f) out[f - clock] += Sample(state, f);
    AddSteady(state, out + (steadyFrom - clock), steadyFrom, steadyTo);
    for (int64_t f = steadyTo; f < to; ++f) out[f - clock] += Sample(state, f);
  }
  // Moves on even when no segment sounds, so segment times keep counting from the first call.
  clock += frames;
}

}  // namespace modhost
