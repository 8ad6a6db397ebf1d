// The crossfade across a loop seam: the gain, where the audio faded in is
// read, and the mix, each in a scalar form and beside it an SSE2 form for two
// positions at once (suffix 2) that does the same operations in the same
// order, so both give the same bits.
//
// Forwards, over the `length` frames before the end point (from `outStart`
// = end - length), the output fades linearly from the audio at the position
// to the audio at the same distance before the loop point; at the end it is
// wholly that audio, where the wrap to the loop point continues. Backwards,
// once looping, over the `length` frames after the loop point (up to
// `inEnd` = loop + length) it fades towards the audio mirrored below the end
// point, wholly so at the loop point, where the wrap to the end continues.
// Positions and lengths are in frames, `step` is the gain change per frame
// (1 / length), gains run from 0 (the position's own audio) to 1 (the audio
// faded in).
//
// [any] Nothing here allocates, locks or calls the system: the audio thread
// inlines it.
#pragma once

#include <emmintrin.h>

namespace dsp {

// A gain limited to 0 .. 1: a fade shorter than a step would push it past 1
// (or, with a negative step, below 0); a gain that is not a number fades
// nothing (0).
inline double LimitGain(double g) { return g > 0.0 ? (g < 1.0 ? g : 1.0) : 0.0; }
inline __m128d LimitGain2(__m128d g) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d below = _mm_cmplt_pd(g, one);
  const __m128d capped = _mm_or_pd(_mm_and_pd(below, g), _mm_andnot_pd(below, one));
  return _mm_and_pd(_mm_cmpgt_pd(g, _mm_setzero_pd()), capped);
}

// Forwards: the gain at position `pos`, 0 at `outStart` rising by `step` per
// frame to 1 at the end point, limited to 0 .. 1: 0 before `outStart`, 1 at
// and past the end point, 0 for a NaN position.
inline double ForwardGain(double pos, double outStart, double step) {
  return LimitGain((pos - outStart) * step);
}
inline __m128d ForwardGain2(__m128d pos, double outStart, double step) {
  return LimitGain2(_mm_mul_pd(_mm_sub_pd(pos, _mm_set1_pd(outStart)), _mm_set1_pd(step)));
}

// Forwards: where the audio faded in at `pos` is read (frames), as far past
// `loopPos` - `length` as `pos` is past `outStart`: the loop point at the end
// point. Raised to 0 if negative (a fade longer than the part before the
// loop point); NaN stays NaN.
inline double ForwardSource(double pos, double outStart, double loopPos, double length) {
  const double q = pos - outStart + loopPos - length;
  return q < 0.0 ? 0.0 : q;
}
inline __m128d ForwardSource2(__m128d pos, double outStart, double loopPos, double length) {
  const __m128d past = _mm_sub_pd(pos, _mm_set1_pd(outStart));
  const __m128d q = _mm_sub_pd(_mm_add_pd(past, _mm_set1_pd(loopPos)), _mm_set1_pd(length));
  return _mm_andnot_pd(_mm_cmplt_pd(q, _mm_setzero_pd()), q);
}

// Backwards: the gain at position `pos`, 1 at the loop point falling by
// `step` per frame to 0 at `inEnd`, limited to 0 .. 1: 1 at and below the
// loop point, 0 at and past `inEnd`, 0 for a NaN position.
inline double BackwardGain(double pos, double inEnd, double step) { return LimitGain((inEnd - pos) * step); }
inline __m128d BackwardGain2(__m128d pos, double inEnd, double step) {
  return LimitGain2(_mm_mul_pd(_mm_sub_pd(_mm_set1_pd(inEnd), pos), _mm_set1_pd(step)));
}

// Backwards: where the audio faded in at `pos` is read (frames), mirrored:
// as far below `endPos` as `pos` is above `loopPos`. Not limited (the fade
// is never longer than the loop); NaN stays NaN.
inline double BackwardSource(double pos, double loopPos, double endPos) { return endPos - (pos - loopPos); }
inline __m128d BackwardSource2(__m128d pos, double loopPos, double endPos) {
  return _mm_sub_pd(_mm_set1_pd(endPos), _mm_sub_pd(pos, _mm_set1_pd(loopPos)));
}

// The output of a fade at gain `g` (0 .. 1) from the sample `s` to the sample
// faded in, `in` (samples, ±1 full scale): `s` at 0, `in` at 1, linear
// between; a NaN in any operand gives NaN.
inline double Mix(double s, double in, double g) { return s + g * (in - s); }
inline __m128d Mix2(__m128d s, __m128d in, __m128d g) {
  return _mm_add_pd(s, _mm_mul_pd(g, _mm_sub_pd(in, s)));
}

}  // namespace dsp
