// Linear interpolation of a recording at a fractional position, one position
// at a time and two at a time in SSE2 doubles. The two forms do the same
// operations in the same order (the difference of the two frames in single
// precision, weighted in double), so they give the same bits. Positions are
// in frames, samples in the recording's units (±1 full scale).
//
// [any] Nothing here allocates, locks or calls the system: the audio thread
// inlines it.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "FloatMode.h"

namespace dsp {

// The sample at position `p` (frames): frame i = p truncated, plus the
// fraction p - i of the step to frame i + 1. `limit`: frame pairs starting
// below it lie inside the allocation (0 when there is no buffer); a position
// whose pair does not (negative, NaN, at or past `limit`) reads as 0.
inline double Interpolate(const float* buffer, uint32_t limit, double p) {
  const int32_t i = FloatMode::Truncate(p);
  if (static_cast<uint32_t>(i) >= limit) return 0.0;
  const double f = p - i;
  return buffer[i] + f * (buffer[i + 1] - buffer[i]);
}

// The two frames at and after each of the two positions truncated in `i`
// (its two low lanes, i0 and i1, frames): frames i0, i0 + 1, i1, i1 + 1.
// Nothing is checked: i0 + 1 and i1 + 1 must lie inside the allocation.
inline __m128 FramePairs(const float* buffer, __m128i i) {
  const int32_t i0 = _mm_cvtsi128_si32(i);
  const int32_t i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1));
  const __m128 pairs = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(buffer + i0));
  return _mm_loadh_pi(pairs, reinterpret_cast<const __m64*>(buffer + i1));
}

// Interpolate at the two positions of `p` (frames) in `left` into `l` and,
// with kChannels 2, in `right` into `r` (untouched with 1). No limit is
// checked: both positions must be at least 0, not NaN, and their frame pairs
// inside both allocations (the caller checks a whole stretch at its ends).
template <int kChannels>
inline void Interpolate2(const float* left, const float* right, __m128d p, __m128d& l, __m128d& r) {
  const __m128i i = _mm_cvttpd_epi32(p);
  const __m128d f = _mm_sub_pd(p, _mm_cvtepi32_pd(i));
  const __m128 pairsL = FramePairs(left, i);
  const __m128 pairsR = kChannels == 2 ? FramePairs(right, i) : pairsL;
  // Left in the low half, right in the high half.
  const __m128 at = _mm_shuffle_ps(pairsL, pairsR, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 next = _mm_shuffle_ps(pairsL, pairsR, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 diff = _mm_sub_ps(next, at);
  l = _mm_add_pd(_mm_cvtps_pd(at), _mm_mul_pd(f, _mm_cvtps_pd(diff)));
  if constexpr (kChannels == 2) {
    r = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(at, at)),
                   _mm_mul_pd(f, _mm_cvtps_pd(_mm_movehl_ps(diff, diff))));
  }
}

}  // namespace dsp
