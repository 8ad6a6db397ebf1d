// Loopcatch's steady loop, which only plays: no restart, point, speed or
// recording work; the state that changes per frame lives in locals, the
// loop mode is fixed for the block.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <bit>

#include "Player.h"
#include "StretchRead.h"

namespace loopcatch {

namespace {

// Frames from `gates` on, at most `most`, whose gate is above 0 (kHeld) or
// exactly 0 (not held: the release counting down).
template <bool kHeld>
int32_t GateRun(const float* gates, int32_t most) {
  const __m128 zero = _mm_setzero_ps();
  int32_t n = 0;
  for (; n + 4 <= most; n += 4) {
    const __m128 g = _mm_loadu_ps(gates + n);
    const int mask = _mm_movemask_ps(kHeld ? _mm_cmpgt_ps(g, zero) : _mm_cmpeq_ps(g, zero));
    if (mask != 0xF) return n + std::countr_one(static_cast<unsigned>(mask));
  }
  for (; n < most; ++n) {
    if (kHeld ? !(gates[n] > 0.0f) : gates[n] != 0.0f) break;
  }
  return n;
}

}  // namespace

// Frame by frame, except over stretches that the frame loop would play
// with one constant step and nothing else changing: the gate held (or the
// release counting down, not ending) and the position moving where
// PlanStretch allows, or a finished one-shot. The frames near a seam or an
// edge and every wrap, turn and stop take the frame loop's tests. Ends
// after the first frame with a Sync pulse (see RunSteady). One body, the
// stretch's plan and read written out in it: split into helpers the
// compiler kept more of the stereo state in memory (25 instructions more
// for a block of 16 frames).
template <int kChannels, int kLoop>
int32_t Player::RunSteadyLoop(const PlayBlock& block) {
  double pos = readPos;
  double lastPos = lastReadPos;
  float direction = playDirection;
  int32_t phase = loopPhase;
  int32_t pending = syncPending;
  int32_t release = releaseCounter;
  int32_t state = playState;
  float previousGate = lastGate;
  double left = 0.0;
  double right = 0.0;
  const float step = speed;
  const int32_t releaseFrames = releaseSamples;
  const bool playable = sampleCount > kPlayableFrames;
  const double start = startPos;
  const double loop = loopPos;
  const double end = endPos;
  const ReadView view = View();
  const float* gates = block.gates;
  float* sync = block.sync;
  float* outLeft = block.outLeft;
  float* outRight = block.outRight;
  float* position = block.position;
  const int32_t stop = block.offset + block.frames;
  int32_t k = block.offset;
  // The gates from the frame being played up to `gatesEnd` are all above 0
  // or all exactly 0 (as the gate of that frame is); scanned once for each
  // such run.
  int32_t gatesEnd = k;
  int32_t pulseAt = -1;
  while (k < stop) {
    // A stretch needs the gate held, or the release counting down without
    // reaching 0 (and no pulse left to send).
    const float gate = gates[k];
    const bool held = gate > 0.0f;
    const bool releasing = gate == 0.0f && state == kPlaying && previousGate == 0.0f && release > 1;
    StretchPlan plan{};
    const bool finished = kLoop == kLoopOff && phase != 0 && pos == lastPos;
    if ((held || releasing) && playable && pending == 0) {
      if (pos != lastPos) {
        plan = PlanStretch<kLoop>(view, pos, step, direction, phase, start);
      } else if (finished) {
        // A finished one-shot: the position stays and nothing is read.
        plan.frames = kStretchFrames;
      }
    }
    int32_t n = plan.frames;
    if (n > 0) {
      if (k >= gatesEnd) {
        gatesEnd = k + (held ? GateRun<true>(gates + k, stop - k) : GateRun<false>(gates + k, stop - k));
      }
      if (gatesEnd - k < n) n = gatesEnd - k;
      if (releasing && release - 1 < n) n = release - 1;
    }
    if (n > 0 && finished) {
      const float shown = static_cast<float>(pos * kReadPosPerFrame);
      for (int32_t j = k; j < k + n; ++j) {
        outLeft[j] = 0.0f;
        if constexpr (kChannels == 2) outRight[j] = 0.0f;
        position[j] = shown;
      }
      left = 0.0;
      right = 0.0;
    } else if (n > 0) {
      float* right2 = kChannels == 2 ? outRight + k : nullptr;
      StretchEnd e;
      if (plan.fade == kFadeForward) {
        e = ReadStretch<kChannels, kFadeForward>(view, pos, plan.step, n, kReadPosPerFrame, outLeft + k,
                                                 right2, position + k);
      } else if (plan.fade == kFadeBackward) {
        e = ReadStretch<kChannels, kFadeBackward>(view, pos, plan.step, n, kReadPosPerFrame, outLeft + k,
                                                  right2, position + k);
      } else {
        e = ReadStretch<kChannels, kFadeNone>(view, pos, plan.step, n, kReadPosPerFrame, outLeft + k, right2,
                                              position + k);
      }
      pos = e.pos;
      lastPos = e.lastRead;
      left = e.left;
      right = e.right;
    }
    if (n > 0) {
      for (int32_t j = k; j < k + n; ++j) sync[j] = 0.0f;
      state = kPlaying;
      previousGate = gates[k + n - 1];
      if (releasing) release -= n;
      k += n;
      continue;
    }

    // One frame as the frame loop plays it.
    left = 0.0;
    right = 0.0;
    sync[k] = 0.0f;
    if (state == kPlaying && gate == 0.0f) {
      if (previousGate == 0.0f) {
        --release;
      } else {
        release = releaseFrames;
      }
    }
    if ((gate > 0.0f || release > 0) && playable) {
      state = kPlaying;
      if (pos != lastPos) {
        lastPos = pos;
        ReadAt<kChannels>(view, pos, step, phase, left, right);
      }
      StepPosition<kLoop>(pos, step, direction, phase, pending, start, loop, end);
      if (pending == 1) {
        sync[k] = 1.0f;
        pending = 0;
        pulseAt = k;
      }
    } else {
      state = kIdle;
    }
    previousGate = gate;
    outLeft[k] = static_cast<float>(left);
    if constexpr (kChannels == 2) outRight[k] = static_cast<float>(right);
    position[k] = static_cast<float>(pos * kReadPosPerFrame);
    ++k;
    if (pulseAt >= 0) break;
  }
  readPos = pos;
  lastReadPos = lastPos;
  playDirection = direction;
  loopPhase = phase;
  syncPending = pending;
  releaseCounter = release;
  playState = state;
  lastGate = previousGate;
  outL = left;
  outR = right;
  return pulseAt;
}

template int32_t Player::RunSteadyLoop<1, kLoopOff>(const PlayBlock& block);
template int32_t Player::RunSteadyLoop<1, kLoopOn>(const PlayBlock& block);
template int32_t Player::RunSteadyLoop<1, kLoopAlternating>(const PlayBlock& block);
template int32_t Player::RunSteadyLoop<2, kLoopOff>(const PlayBlock& block);
template int32_t Player::RunSteadyLoop<2, kLoopOn>(const PlayBlock& block);
template int32_t Player::RunSteadyLoop<2, kLoopAlternating>(const PlayBlock& block);

}  // namespace loopcatch
