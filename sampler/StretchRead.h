// Reading a stretch of output frames whose positions advance by one constant
// step: between the loop seams, the edges of the crossfade and the end, each
// frame's position is the previous one plus the step. The positions are
// summed one after the other as the frame loop sums them; what depends on a
// position (the interpolation of both channels, the crossfade) runs two
// frames at a time in SSE2 doubles, with the SSE2 forms of the frame loop's
// interpolation and crossfade (dsp/Interpolation.h, dsp/Crossfade.h), which
// keep its operations in its order, so every output bit is the frame loop's.
// Positions are in frames; nothing here allocates (the audio thread's steady
// loop inlines it).
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "ReadPosition.h"

namespace loopcatch {

// The crossfade a stretch reads with throughout: none, the fade before the
// end point (playing forwards), the fade after the loop point (backwards,
// once looping).
enum StretchFade : int32_t { kFadeNone = 0, kFadeForward = 1, kFadeBackward = 2 };

// ReadAt at the two positions of `p`, with the crossfade `kFade` applied to
// both (the caller has decided it for the whole stretch).
template <int kChannels, int kFade>
inline void ReadAt2(const ReadView& view, const float* bufferL, const float* bufferR, __m128d p,
                    __m128d& left, __m128d& right) {
  __m128d l;
  __m128d r = _mm_setzero_pd();
  dsp::Interpolate2<kChannels>(bufferL, bufferR, p, l, r);
  if constexpr (kFade != kFadeNone) {
    const Crossfade& x = view.xfade;
    __m128d g;
    __m128d q;
    if constexpr (kFade == kFadeForward) {
      g = dsp::ForwardGain2(p, x.outStart, x.step);
      q = dsp::ForwardSource2(p, x.outStart, view.loopPos, x.length);
    } else {
      g = dsp::BackwardGain2(p, x.inEnd, x.step);
      q = dsp::BackwardSource2(p, view.loopPos, view.endPos);
    }
    __m128d ql;
    __m128d qr = _mm_setzero_pd();
    dsp::Interpolate2<kChannels>(bufferL, bufferR, q, ql, qr);
    l = dsp::Mix2(l, ql, g);
    if constexpr (kChannels == 2) r = dsp::Mix2(r, qr, g);
  }
  left = l;
  right = r;
}

// A stretch is at most this many frames, so that the summed positions stay
// within a tiny fraction of a step of the multiples of the step that bound
// it (PlanStretch).
inline constexpr int32_t kStretchFrames = 1024;
// Steps (frames) at least this long move every position a stretch can hold
// (the slowest speed is 1/32).
inline constexpr double kShortestStep = 1.0 / 1024.0;
// Positions of a stretch stay below this (frames).
inline constexpr double kFarthest = 2147483648.0;

// A stretch: how many frames (0: none here), the crossfade throughout, and
// the step in frames.
struct StretchPlan {
  int32_t frames = 0;
  int32_t fade = kFadeNone;
  double step = 0.0;
};

// The stretch from `pos` that StepPosition<kLoop> and ReadAt would play with
// one constant step: the position before the edge that ends it (forwards:
// the end, or the start of the fade when outside it; backwards: the loop
// point, the start point in Loop Off, or the end of the backward fade when
// outside it), every read inside the buffer. It ends at least one step
// before the edge (the exact multiples of the step put it there; the summed
// positions lie within a tiny fraction of a step of them), so the frame
// whose test would go the other way is played by the frame loop.
// `speed`, `direction`, `phase` and `start` as in StepPosition; the view
// fades only in Loop On, as the module's views do.
template <int kLoop>
inline StretchPlan PlanStretch(const ReadView& view, double pos, float speed, float direction, int32_t phase,
                               double start) {
  StretchPlan plan;
  bool forward;
  if constexpr (kLoop == kLoopAlternating) {
    const float s = speed * direction;
    plan.step = s;
    forward = s > 0.0f;
  } else {
    plan.step = speed;
    forward = speed > 0.0f;
  }
  const double d = plan.step;
  const double top = view.limit < kFarthest ? static_cast<double>(view.limit) : kFarthest;
  double edge = forward ? view.endPos : (kLoop == kLoopOff ? start : view.loopPos);
  bool fits = (forward ? pos < edge && d >= kShortestStep : pos > edge && d <= -kShortestStep) &&
              (kLoop != kLoopOff || phase == 0);
  if constexpr (kLoop == kLoopOn) {
    if (fits && view.fade) {
      if (forward) {
        if (pos > view.xfade.outStart) {
          plan.fade = kFadeForward;
          // The faded-in read grows with the position; at the end it is at
          // its farthest.
          fits = edge - view.xfade.outStart + view.loopPos - view.xfade.length < top;
        } else if (view.xfade.outStart < edge) {
          edge = view.xfade.outStart;
        }
      } else if (phase == 1) {
        if (pos < view.xfade.inEnd) {
          plan.fade = kFadeBackward;
          // The faded-in read runs from its place for `pos` up to the end.
          fits = view.endPos < top && view.endPos - (pos - view.loopPos) >= 0.0;
        } else if (view.xfade.inEnd > edge) {
          edge = view.xfade.inEnd;
        }
      }
    }
  }
  fits = fits && (forward ? pos >= 0.0 && edge <= top : edge >= 0.0 && pos < top);
  if (!fits) return StretchPlan{};
  // Frame j of the stretch reads near pos + j x d; j < room keeps it at
  // least one step inside the edge.
  const double room = (edge - pos) / d;
  plan.frames = room < kStretchFrames ? static_cast<int32_t>(room) : kStretchFrames;
  return plan;
}

// Where a stretch ends: the position after its last step, the position of
// its last read and the last frame's output.
struct StretchEnd {
  double pos;
  double lastRead;
  double left;
  double right;
};

// Plays `frames` frames (at least 1) from `pos`, each read before its step of
// `step`: writes the outputs and `readPosScale` x the position after each
// step. Every position read must lie in 0 .. the limit, in the interior of
// the loop mode's stretch (no wrap, turn or stop) and on the same side of
// the crossfade edges throughout; the caller checks. Always inlined: the
// steady loop's short blocks pay for a call.
template <int kChannels, int kFade>
[[gnu::always_inline]] inline StretchEnd ReadStretch(const ReadView& view, double pos, double step,
                                                     int32_t frames, double readPosScale, float* outLeft,
                                                     float* outRight, float* position) {
  // Locals: the stores below could otherwise alias the view's pointers.
  const float* const bufferL = view.left;
  const float* const bufferR = view.right;
  const __m128d scale = _mm_set1_pd(readPosScale);
  __m128d l = _mm_setzero_pd();
  __m128d r = _mm_setzero_pd();
  double read = pos;
  int32_t j = 0;
  for (; j + 2 <= frames; j += 2) {
    const double p0 = pos;
    const double p1 = p0 + step;
    pos = p1 + step;
    read = p1;
    ReadAt2<kChannels, kFade>(view, bufferL, bufferR, _mm_set_pd(p1, p0), l, r);
    _mm_storel_pi(reinterpret_cast<__m64*>(outLeft + j), _mm_cvtpd_ps(l));
    if constexpr (kChannels == 2) _mm_storel_pi(reinterpret_cast<__m64*>(outRight + j), _mm_cvtpd_ps(r));
    _mm_storel_pi(reinterpret_cast<__m64*>(position + j),
                  _mm_cvtpd_ps(_mm_mul_pd(_mm_set_pd(pos, p1), scale)));
  }
  if (j < frames) {
    // The last frame alone, in both lanes.
    read = pos;
    pos = read + step;
    ReadAt2<kChannels, kFade>(view, bufferL, bufferR, _mm_set1_pd(read), l, r);
    outLeft[j] = static_cast<float>(_mm_cvtsd_f64(l));
    if constexpr (kChannels == 2) outRight[j] = static_cast<float>(_mm_cvtsd_f64(r));
    position[j] = static_cast<float>(pos * readPosScale);
  }
  return StretchEnd{pos, read, _mm_cvtsd_f64(_mm_unpackhi_pd(l, l)), _mm_cvtsd_f64(_mm_unpackhi_pd(r, r))};
}

}  // namespace loopcatch
