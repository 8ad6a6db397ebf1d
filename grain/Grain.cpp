#include "Grain.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "../dsp/EnvelopeTables.h"
#include "EnvelopeShare.h"

Grain::Grain() : tables(EnvelopeShare::Acquire()) {
  envelope = tables != nullptr ? dsp::EnvelopeTables::Pick(tables, envelopeType) : nullptr;
}

Grain::Grain(const float* ringData, int32_t ringMask) : Grain() { Bind(ringData, ringMask); }

Grain::~Grain() {
  if (tables != nullptr) EnvelopeShare::Release();
}

int32_t Grain::Start(int32_t writeIndex, float speedRatio, float offset, float allowance, float length,
                     int32_t shape) {
  ratio = speedRatio;
  envelopeType = shape;
  const float limit = Grain::kMaxPitchOffset;
  pitchOffset = std::fabs(offset) <= limit ? offset : offset > 0.0f ? limit : offset < 0.0f ? -limit : 0.0f;
  envelope = dsp::EnvelopeTables::Pick(tables, envelopeType);
  const float padded = length + 0.5f;
  const int32_t samples = FloatMode::Truncate(padded);
  const int32_t back = StartDistance(length, ratio, allowance);
  // Unsigned arithmetic: a huge or NaN length gives back = INT32_MIN, which
  // must wrap through the mask rather than overflow.
  const uint32_t start = static_cast<uint32_t>(writeIndex) - static_cast<uint32_t>(back) - 1u;
  readPos = static_cast<float>(dsp::RingWrap(static_cast<int32_t>(start), mask));
  remaining = samples;
  envelopeStep =
      samples > 1 ? dsp::EnvelopeTables::kSteps / static_cast<float>(samples) : dsp::EnvelopeTables::kSteps;
  return back;
}

float Grain::Rewrapped(float position) const {
  // fmod is exact, so every build lands on the same position.
  const float length = static_cast<float>(mask) + 1.0f;
  float p = std::fmod(position, length);
  if (p < 0.0f) p += length;
  // -0.0, a sum rounded up to the length, and NaN (from NaN or an infinity)
  // start the ring again.
  return p > 0.0f && p < length ? p : 0.0f;
}

namespace {

// A finite single as whole * 2^exponent with whole odd (or 0 for zero);
// false for a denormal, an infinity or NaN.
bool Split(float x, int64_t& whole, int32_t& exponent) {
  const uint32_t bits = std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu;
  const uint32_t field = bits >> 23;
  if (bits == 0) {
    whole = 0;
    exponent = INT32_MAX;
    return true;
  }
  if (field == 0 || field == 0xFF) return false;
  const uint32_t significand = (bits & 0x7FFFFFu) | 0x800000u;
  const int32_t zeros = std::countr_zero(significand);
  whole = significand >> zeros;
  exponent = static_cast<int32_t>(field) - 150 + zeros;
  return true;
}

constexpr int64_t kExactWholes = int64_t{1} << 24;  // wholes a single holds on one grid
constexpr float kExactWholesFloat = 16777216.0f;

// Two neighbouring singles at p (any alignment) in the low half.
__m128d Pair(const float* p) {
  return _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

bool Grain::ExactSteps(float position, float speed, int32_t steps) {
  // The usual case first: speed 1 from a whole position below 2^24 - steps.
  if (speed == 1.0f && position >= 0.0f && position < kExactWholesFloat - static_cast<float>(steps)) {
    return static_cast<float>(FloatMode::Truncate(position)) == position;
  }
  // Both on the grid 2^e of the finer of the two: every partial sum is a
  // multiple of 2^e, and exact while it stays below 2^24 × 2^e.
  int64_t p = 0;
  int64_t s = 0;
  int32_t ep = 0;
  int32_t es = 0;
  if (!(position >= 0.0f) || !(speed > 0.0f) || !Split(position, p, ep) || !Split(speed, s, es)) return false;
  const int32_t e = std::min(ep, es);
  if (p != 0 && ep - e >= 24) return false;
  if (es - e >= 24) return false;
  if (p != 0) p <<= ep - e;
  s <<= es - e;
  const int64_t last = p + static_cast<int64_t>(steps) * s;
  if (last >= kExactWholes) return false;
  // Below 2^31 too, where no sum needs a rewrap.
  return e < 8 || (e < 31 && last < (int64_t{1} << (31 - e)));
}

float Grain::ReadAt(float position, int32_t left, int32_t k, const Window& window) const {
  const int32_t at = dsp::RingWrap(FloatMode::Truncate(position), mask);
  const int32_t next = dsp::RingWrap(at + 1, mask);
  // A slot the stretch records after frame k held, at frame k, its old sample.
  const int32_t ahead = window.frames - 1 - k;
  auto slot = [&](int32_t q) {
    return dsp::RingDistance(window.first + k + 1, q, mask) < ahead
               ? window.before[dsp::RingDistance(window.first, q, mask)]
               : ring[q];
  };
  return Sample(position, slot(at), slot(next), left);
}

inline Grain::RunPlan Grain::PlanRun(int32_t from, int32_t active, const float* ratios, bool steady,
                                     const Window& window, float* positions) {
  // Read positions, one per frame: p0 + j × speed where that is exact (every
  // sum of Move would give the same bits), else the sequential sums.
  RunPlan plan;
  plan.start = readPos;
  // One speed for the run: the fixed one, or one ratio in force throughout.
  plan.speed = ratios == nullptr ? pitchOffset + ratio : ratios[from] + pitchOffset;
  plan.linear = (ratios == nullptr || steady) && ExactSteps(plan.start, plan.speed, active);
  if (plan.linear) {
    readPos = plan.start + static_cast<float>(active) * plan.speed;
  } else {
    float p = plan.start;
    for (int32_t j = 0; j < active; ++j) {
      positions[j] = p;
      p = Moved(p, ratios == nullptr ? plan.speed : ratios[from + j] + pitchOffset);
    }
    readPos = p;
  }

  // In a linear run the slots read lie in trunc(start) … trunc(end) + 1; when
  // those miss every slot the stretch records after the run's first frame,
  // no lane can read a slot too new. At speed 1 from a whole position the
  // four slots of a lane group follow each other.
  plan.checked = !plan.linear;
  plan.unit = false;
  if (plan.linear) {
    const int32_t lo = FloatMode::Truncate(plan.start);
    const int32_t span = FloatMode::Truncate(readPos) + 2 - lo;  // slots, below 2^31
    const int32_t zone = window.first + from + 1;
    const int32_t zoneLength = window.frames - 1 - from;
    plan.checked = span > mask || dsp::RingDistance(zone, lo, mask) < zoneLength ||
                   dsp::RingDistance(lo, zone, mask) < span;
    plan.unit = plan.speed == 1.0f && static_cast<float>(lo) == plan.start;
  }
  return plan;
}

void Grain::RenderRun(float* out, int32_t from, int32_t count, const float* ratios, bool steady,
                      const Window& window) {
  const int32_t active = std::clamp(remaining, 0, count);
  std::fill(out + active, out + count, 0.0f);
  if (active == 0) return;
  const int32_t left = remaining - 1;  // samples before the end at the run's first frame
  remaining -= active;
  alignas(16) float positions[kMaxRun];
  const RunPlan plan = PlanRun(from, active, ratios, steady, window, positions);
  const float start = plan.start;
  const float fixedSpeed = plan.speed;
  const bool linear = plan.linear;
  const bool checked = plan.checked;
  const bool unit = plan.unit;

  // Four frames at a time, each lane as Sample computes it.
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i ringMaskV = _mm_set1_epi32(mask);
  const __m128i one = _mm_set1_epi32(1);
  const __m128 startV = _mm_set1_ps(start);
  const __m128 speedV = _mm_set1_ps(fixedSpeed);
  const __m128 stepV = _mm_set1_ps(envelopeStep);
  const __m128i firstV = _mm_set1_epi32(window.first + from);
  const __m128i framesV = _mm_set1_epi32(window.frames - from);
  const __m128i leftV = _mm_set1_epi32(left);
  const float* const table = envelope;
  int32_t j = 0;
  for (; j + 4 <= active; j += 4) {
    const __m128i jv = _mm_add_epi32(_mm_set1_epi32(j), lanes);
    const __m128 pos =
        linear ? _mm_add_ps(startV, _mm_mul_ps(_mm_cvtepi32_ps(jv), speedV)) : _mm_load_ps(positions + j);
    const __m128i whole = _mm_cvttps_epi32(pos);
    const __m128 g = _mm_sub_ps(pos, _mm_cvtepi32_ps(whole));
    const __m128i at = dsp::RingWrap4(whole, ringMaskV);
    const __m128i next = dsp::RingWrap4(_mm_add_epi32(at, one), ringMaskV);
    const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(leftV, jv)), stepV);
    const __m128i n = _mm_cvttps_epi32(x);
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(n));
    // A lane whose slots the stretch records after its frame (see ReadAt).
    const __m128i distance = dsp::RingDistance4(_mm_add_epi32(firstV, jv), at, ringMaskV);
    if (checked && _mm_movemask_epi8(_mm_cmplt_epi32(distance, _mm_sub_epi32(framesV, jv))) != 0) {
      alignas(16) float p[4];
      _mm_store_ps(p, pos);
      for (int32_t lane = 0; lane < 4; ++lane) {
        out[j + lane] = ReadAt(p[lane], left - j - lane, from + j + lane, window);
      }
      continue;
    }
    alignas(16) int32_t ia[4];
    alignas(16) int32_t ib[4];
    alignas(16) int32_t in[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ia), at);
    _mm_store_si128(reinterpret_cast<__m128i*>(ib), next);
    _mm_store_si128(reinterpret_cast<__m128i*>(in), n);
    __m128 a;
    __m128 b;
    if (unit && ia[0] + 4 <= mask) {
      a = _mm_loadu_ps(ring + ia[0]);
      b = _mm_loadu_ps(ring + ia[0] + 1);
    } else {
      a = _mm_setr_ps(ring[ia[0]], ring[ia[1]], ring[ia[2]], ring[ia[3]]);
      b = _mm_setr_ps(ring[ib[0]], ring[ib[1]], ring[ib[2]], ring[ib[3]]);
    }
    // Entries n and n + 1 of each lane side by side, then split.
    const __m128d e01 = _mm_unpacklo_pd(Pair(table + in[0]), Pair(table + in[1]));
    const __m128d e23 = _mm_unpacklo_pd(Pair(table + in[2]), Pair(table + in[3]));
    const __m128 t0 = _mm_shuffle_ps(_mm_castpd_ps(e01), _mm_castpd_ps(e23), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 t1 = _mm_shuffle_ps(_mm_castpd_ps(e01), _mm_castpd_ps(e23), _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 e = _mm_add_ps(t0, _mm_mul_ps(_mm_sub_ps(t1, t0), f));
    const __m128 v = _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), g)), e);
    _mm_storeu_ps(out + j, v);
  }
  for (; j < active; ++j) {
    const float p = linear ? start + static_cast<float>(j) * fixedSpeed : positions[j];
    out[j] = ReadAt(p, left - j, from + j, window);
  }
}
