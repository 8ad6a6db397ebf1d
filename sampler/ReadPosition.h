// Reading the recording at a fractional position: what a read needs to know
// of the buffers and the points, one output frame's step of the position in
// each loop mode, and the read at a position, with the interpolation of
// dsp/Interpolation.h and the crossfade law of dsp/Crossfade.h across the
// loop seam. Positions are in frames; nothing here allocates, so the audio
// thread's playing loops inline it.
#pragma once

#include <cstdint>

#include "../dsp/Crossfade.h"
#include "../dsp/Interpolation.h"

namespace loopcatch {

enum LoopMode : int32_t { kLoopOff = 0, kLoopOn = 1, kLoopAlternating = 2 };

// Crossfade at the loop seam, in frames: over `length` frames before the end
// point the output fades towards the audio after the loop point (forwards),
// and over the frames after the loop point towards the audio before the end
// (backwards, once looping). `step` is the gain change per frame.
struct Crossfade {
  int32_t on = 0;
  double length = 0.0;
  double step = 1.0;
  double outStart = 0.0;  // forwards, the fade starts here
  double inEnd = 0.0;     // backwards, the fade ends here
};

// What reading at a position needs, gathered once per loop so that the
// steady loop keeps it in registers.
struct ReadView {
  const float* left;
  const float* right;
  // Frame pairs starting below it lie inside the allocation: the capacity
  // plus 15 (the last pair ends on the last zeroed spare frame), or 0
  // without a buffer.
  uint32_t limit;
  bool fade;  // crossfade at the loop seam (Loop On, no zero-crossing snap)
  double loopPos;
  double endPos;
  Crossfade xfade;
};

// One output frame's step of `pos` by `step` frames in the given loop mode,
// between the points `start`, `loop` and `end`. Sets `pending` at a wrap, a
// turn or the stop; `direction` (+1 or -1) is the Alternating mode's current
// way, `phase` 0 the first pass, 1 looping, 2 finished.
template <int kLoop>
inline void StepPosition(double& pos, float step, float& direction, int32_t& phase, int32_t& pending,
                         double start, double loop, double end) {
  if constexpr (kLoop == kLoopOn) {
    if (loop < pos && pos < end) {
      pos += step;
    } else if (step >= 0.0f && pos >= end) {
      pos = pos - end + loop;
      phase = 1;
      pending = 1;
    } else if (step < 0.0f && pos <= loop) {
      if (phase == 1) {
        pos = end - (loop - pos);
        pending = 1;
      } else {
        // First pass backwards: the part before the loop point plays forwards.
        pos = pos - step;
        if (pos >= loop) {
          pos = end;
          phase = 1;
        }
      }
    } else {
      pos += step;
    }
  } else if constexpr (kLoop == kLoopAlternating) {
    const float s = step * direction;
    if (loop < pos && pos < end) {
      pos += s;
    } else if ((s >= 0.0f && pos >= end) || (s < 0.0f && pos <= loop)) {
      direction = -direction;
      pos = pos - s;
      pending = 1;
    } else {
      pos += s;
    }
  } else {
    if (phase != 0) return;  // finished: the position stays, the output is silent
    if ((step > 0.0f && pos >= end) || (step < 0.0f && pos <= start)) {
      phase = 2;
      pending = 1;
    } else {
      pos += step;
    }
  }
}

// The output at position `pos`: linear interpolation and, in Loop On without
// zero-crossing snap, the crossfade with the audio across the loop seam.
template <int kChannels>
inline void ReadAt(const ReadView& view, double pos, float step, int32_t phase, double& left, double& right) {
  const double p = pos < 0.0 ? 0.0 : pos;
  double l = dsp::Interpolate(view.left, view.limit, p);
  double r = 0.0;
  if constexpr (kChannels == 2) r = dsp::Interpolate(view.right, view.limit, p);
  if (view.fade) {
    const Crossfade& x = view.xfade;
    double g = 0.0;
    double q = 0.0;
    bool fade = false;
    if (step > 0.0f && pos > x.outStart) {
      g = dsp::ForwardGain(pos, x.outStart, x.step);
      q = dsp::ForwardSource(pos, x.outStart, view.loopPos, x.length);
      fade = true;
    } else if (step < 0.0f && phase == 1 && view.loopPos <= pos && pos < x.inEnd) {
      g = dsp::BackwardGain(pos, x.inEnd, x.step);
      q = dsp::BackwardSource(pos, view.loopPos, view.endPos);
      fade = true;
    }
    if (fade) {
      l = dsp::Mix(l, dsp::Interpolate(view.left, view.limit, q), g);
      if constexpr (kChannels == 2) r = dsp::Mix(r, dsp::Interpolate(view.right, view.limit, q), g);
    }
  }
  left = l;
  if constexpr (kChannels == 2) right = r;
}

}  // namespace loopcatch
