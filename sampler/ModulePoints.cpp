// Loopcatch: speed, points, crossfade and the reads of playback.
#include "../dsp/FloatMode.h"
#include "Module.h"
#include "ModuleInternal.h"
#include "SampleBuffers.h"

using namespace loopcatch;

// ---------------------------------------------------------------------------
// Playback, points and reading (audio thread)

// "Pitch/Speed" (1.0 = 10 V) to a signed speed: 1 V per octave, 5 V the
// recorded speed, negative values backwards, beyond 10 V or NaN the 5 V speed.
void Module::SetSpeed(float value) {
  speed = 1.0f;
  float x = value;
  if (x != x) {
    x = 0.5f;
  } else {
    if (x < 0.0f) {
      speed = -1.0f;
      x = -x;
    }
    if (x > 1.0f) x = 0.5f;
  }
  if (pitchTable == nullptr) return;  // no table memory: the recorded speed
  const double p = (x + 1.0) * 256.0;
  const int32_t i = FloatMode::Truncate(p);
  if (i >= kPitchTableSize - 1) {
    speed = speed * pitchTable[kPitchTableSize - 1];
    return;
  }
  const double f = p - i;
  speed = static_cast<float>(speed * (pitchTable[i] + f * (pitchTable[i + 1] - pitchTable[i])));
}

void Module::AdvanceReadPos() {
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

// Point inputs (1.0 = 10 V = the end of the recording) to positions, the
// zero-crossing snap, the "Read Pos" jump or the ordinary step, and the
// crossfade. The positions stay within 0 .. sampleCount.
void Module::SetPoints(float st, float en, float lp, float rp, float xf) {
  if (edit == 1 || wavefile == nullptr) {
    const bool pointsMoved = lp != lastLoop || en != lastEnd;
    PointsFrom(st, en, lp, trigger == 1 || (findZeroX == 1 && pointsMoved), startPos, loopPos, endPos,
               loopIndex, endIndex);
    lastLoop = lp;
    lastEnd = en;
  }
  if (trigger == 0) {
    if (rp == lastReadPosIn) {
      AdvanceReadPos();
    } else {
      lastReadPosIn = rp;
      // Lands inside the recording, as the points do; NaN lands on frame 0.
      readPos = Limit((endPos - startPos) * rp, sampleCount);
    }
  }
  xfade_.on = 1;
  if (xf == 0.0f) {
    xfade_.on = 0;
    xfade_.length = 0.0;
    xfade_.step = 1.0;
    xfade_.outStart = endPos;
    xfade_.inEnd = loopPos;
  } else if (crossfadeMode != 1) {
    // Relative: a fraction of the stretch from the start to the loop point.
    xfade_.length = (loopPos - startPos + 1.0) * xf;
    xfade_.step = 1.0 / xfade_.length;
    xfade_.outStart = endPos - xfade_.length;
    xfade_.inEnd = loopPos + xfade_.length;
  } else {
    // Absolute: frames, capped at the recording's length.
    xfade_.length =
        static_cast<float>(sampleCount) > xf ? static_cast<double>(xf) : static_cast<double>(sampleCount);
    xfade_.step = 1.0 / xfade_.length;
    xfade_.outStart = endPos - xfade_.length;
    if (xfade_.outStart < 0.0) xfade_.outStart = 0.0;
    xfade_.inEnd = loopPos + xfade_.length;
    if (xfade_.inEnd > sampleCount) xfade_.inEnd = sampleCount;
  }
}

// The positions the point inputs give (1.0 = the end of the recording), and
// with `snap` the loop and end moved onto rising zero crossings, as a new
// play sets them.
void Module::PointsFrom(float st, float en, float lp, bool snap, double& start, double& loop, double& end,
                        int32_t& loopAt, int32_t& endAt) const {
  const double frames = sampleCount + 1.0;
  end = en * frames - 1.0;
  start = st * frames;
  loop = lp * frames;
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
  if (snap && bufferL != nullptr) {
    // Both land on a rising crossing; neither leaves the allocation.
    const int32_t last = bufferSize + SampleBuffers::kSpareFrames - 1;
    const float* b = bufferL;
    while (loopAt < last && b[loopAt] > 0.0f) ++loopAt;
    while (loopAt < last && b[loopAt] < 0.0f) ++loopAt;
    loop = loopAt;
    while (endAt > 0 && b[endAt] < 0.0f) --endAt;
    while (endAt > 0 && b[endAt] > 0.0f) --endAt;
    end = endAt;
  }
}

void Module::ReadMono() { ReadAt<1>(View(), readPos, speed, loopPhase, outL, outR); }

void Module::ReadStereo() { ReadAt<2>(View(), readPos, speed, loopPhase, outL, outR); }
