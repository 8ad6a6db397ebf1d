// Loopcatch's player: the table of speeds, the buffers, the speed, the points
// and the crossfade, and the reads of the frame loop.
#include "Player.h"

#include <new>

#include "../dsp/FloatMode.h"

namespace loopcatch {

void Player::Open() {
  // A repeated call keeps the table it has and only fills it again.
  if (pitchTable == nullptr) pitchTable = new (std::nothrow) float[dsp::PitchTable::kSize];
  if (pitchTable != nullptr) dsp::PitchTable::Fill(pitchTable);
}

void Player::UseBuffers(float* left, float* right, int32_t frames) {
  bufferL = left;
  bufferR = right;
  bufferSize = frames;
  // A take that fits keeps its length and points. Otherwise sampleCount must shrink first, because
  // LimitPositions takes its upper bound from it; lastEnd at -1.0 then makes the next playing
  // frame work out the points anew.
  if (sampleCount > bufferSize) {
    sampleCount = bufferSize;
    samplesLevel = static_cast<float>(sampleCount) * kLevelPerFrame;
    lastEnd = -1.0f;
    LimitPositions();
  }
}

void Player::LimitPositions() {
  const double top = sampleCount;
  startPos = Limit(startPos, top);
  loopPos = Limit(loopPos, top);
  endPos = Limit(endPos, top);
  // Truncated after the limiting, so that the indices match the positions. Limiting all three to
  // one range also keeps their order.
  loopIndex = FloatMode::Truncate(loopPos);
  endIndex = FloatMode::Truncate(endPos);
}

void Player::SetSpeed(float value) {
  speed = 1.0f;
  float x = value;
  // NaN has to be caught first, since it would fail both range tests below and reach the table.
  if (x != x) {
    x = 0.5f;
  } else {
    if (x < 0.0f) {
      speed = -1.0f;
      x = -x;
    }
    // The sign survives this fallback: -1.5 plays backwards at the recorded speed.
    if (x > 1.0f) x = 0.5f;
  }
  if (pitchTable == nullptr) return;  // no table memory: the recorded speed
  speed = static_cast<float>(speed * dsp::PitchTable::Speed(pitchTable, x));
}

void Player::AdvanceReadPos() {
  switch (loopMode) {
    case kLoopOn:
      StepPosition<kLoopOn>(readPos, speed, playDirection, loopPhase, syncPending, startPos, loopPos, endPos);
      break;
    case kLoopAlternating:
      StepPosition<kLoopAlternating>(readPos, speed, playDirection, loopPhase, syncPending, startPos, loopPos,
                                     endPos);
      break;
    default:
      StepPosition<kLoopOff>(readPos, speed, playDirection, loopPhase, syncPending, startPos, loopPos,
                             endPos);
      break;
  }
}

void Player::SetPoints(float st, float en, float lp, float rp, float xf) {
  // With a file held and edit off, lastLoop and lastEnd stay as they were too. PlayFrame may then
  // call this on every frame, which is why the step of the position is also done below.
  if (edit == 1 || !fileHeld) {
    // Must be compared before lastLoop and lastEnd are overwritten. A restart snaps the points
    // whatever findZeroX says.
    const bool pointsMoved = lp != lastLoop || en != lastEnd;
    PointsFrom(st, en, lp, trigger == 1 || (findZeroX == 1 && pointsMoved), startPos, loopPos, endPos,
               loopIndex, endIndex);
    lastLoop = lp;
    lastEnd = en;
  }
  // On a restart PlayFrame places readPos itself afterwards. Otherwise the position either steps
  // or jumps, once per frame; the new rp is stored, so the next frame steps on from the jump.
  if (trigger == 0) {
    if (rp == lastReadPosIn) {
      AdvanceReadPos();
    } else {
      lastReadPosIn = rp;
      // Lands inside the recording, as the points do; NaN lands on frame 0.
      readPos = Limit((endPos - startPos) * rp, sampleCount);
    }
  }
  xfade.on = 1;
  if (xf == 0.0f) {
    xfade.on = 0;
    xfade.length = 0.0;
    // No division by the zero length; the fade's edges collapse onto the end and loop points.
    xfade.step = 1.0;
    xfade.outStart = endPos;
    xfade.inEnd = loopPos;
  } else if (crossfadeMode != 1) {
    // Relative: a fraction of the stretch from the start to the loop point.
    xfade.length = (loopPos - startPos + 1.0) * xf;
    // The added 1.0 keeps the length above 0 for a positive xf even when the loop point sits on
    // the start. With start 0, loop 9999 and xf 0.02 the length is about 200 frames and the step
    // about 0.005.
    xfade.step = 1.0 / xfade.length;
    xfade.outStart = endPos - xfade.length;
    xfade.inEnd = loopPos + xfade.length;
  } else {
    // Absolute: frames, capped at the recording's length.
    xfade.length =
        static_cast<float>(sampleCount) > xf ? static_cast<double>(xf) : static_cast<double>(sampleCount);
    xfade.step = 1.0 / xfade.length;
    xfade.outStart = endPos - xfade.length;
    if (xfade.outStart < 0.0) xfade.outStart = 0.0;
    xfade.inEnd = loopPos + xfade.length;
    // With loop 9800, length 500 and 10000 frames, the edge moves from 10300 to 10000, while
    // length and step stay as they are.
    if (xfade.inEnd > sampleCount) xfade.inEnd = sampleCount;
  }
}

void Player::PointsFrom(float st, float en, float lp, bool snap, double& start, double& loop, double& end,
                        int32_t& loopAt, int32_t& endAt) const {
  const double frames = sampleCount + 1.0;
  // For 9999 frames, en 1.0 gives 9999, en 0.5 gives 4999 and en 0.0 gives -1, which is raised to
  // 0 below.
  end = en * frames - 1.0;
  start = st * frames;
  loop = lp * frames;
  // The negated tests also catch NaN. The end is settled before the start, and both before the
  // loop point, because each is the bound of the next: 0 <= start <= loop <= end <= sampleCount.
  if (!(start >= 0.0)) start = 0.0;
  if (!(end >= 0.0)) end = 0.0;
  if (end > sampleCount) end = sampleCount;
  if (start > end) start = end;
  if (!(loop >= start)) {
    loop = start;
  } else if (loop > end) {
    loop = end;
  }
  loopAt = FloatMode::Truncate(loop);
  endAt = FloatMode::Truncate(end);
  // The left channel alone decides, so both channels share the same points.
  if (snap && bufferL != nullptr) {
    // Both land on a rising crossing; neither leaves the allocation.
    const int32_t last = bufferSize + SampleBuffers::kSpareFrames - 1;
    const float* b = bufferL;
    while (loopAt < last && b[loopAt] > 0.0f) ++loopAt;
    while (loopAt < last && b[loopAt] < 0.0f) ++loopAt;
    // The loop point has moved forwards past positive, then negative samples: from the first of
    // 0.3, -0.2, -0.1, 0.2 it lands on 0.2. The end searches backwards and stops at or below zero,
    // so a forward wrap carries on the rise. A sample of exactly 0 stops either search.
    loop = loopAt;
    while (endAt > 0 && b[endAt] < 0.0f) --endAt;
    while (endAt > 0 && b[endAt] > 0.0f) --endAt;
    end = endAt;
  }
}

// One channel leaves outR untouched.
void Player::ReadMono() { ReadAt<1>(View(), readPos, speed, loopPhase, outL, outR); }

void Player::ReadStereo() { ReadAt<2>(View(), readPos, speed, loopPhase, outL, outR); }

}  // namespace loopcatch
