// Loopcatch: the steady loop, which only plays.
#include "Module.h"
#include "ModuleInternal.h"

using namespace loopcatch;

// ---------------------------------------------------------------------------
// Steady loop (audio thread): no restart, point, speed or recording work; the
// state that changes per frame lives in locals, the loop mode is fixed.

void Module::RunMonoSteady(int32_t bufferOffset, int32_t sampleFrames) {
  RunSteady<1>(bufferOffset, sampleFrames);
}
void Module::RunStereoSteady(int32_t bufferOffset, int32_t sampleFrames) {
  RunSteady<2>(bufferOffset, sampleFrames);
}

template <int kChannels>
void Module::RunSteady(int32_t bufferOffset, int32_t sampleFrames) {
  switch (loopMode) {
    case kLoopOn:
      RunSteadyLoop<kChannels, kLoopOn>(bufferOffset, sampleFrames);
      break;
    case kLoopAlternating:
      RunSteadyLoop<kChannels, kLoopAlternating>(bufferOffset, sampleFrames);
      break;
    // Every other value of loopMode plays as a one-shot, the same rule as LoopIsOff.
    default:
      RunSteadyLoop<kChannels, kLoopOff>(bufferOffset, sampleFrames);
      break;
  }
}

template <int kChannels, int kLoop>
void Module::RunSteadyLoop(int32_t bufferOffset, int32_t sampleFrames) {
  double pos = readPos;
  double lastPos = lastReadPos;
  float direction = playDirection;
  int32_t phase = loopPhase;
  int32_t pending = syncPending;
  int32_t release = releaseCounter;
  int32_t state = playState;
  float previousGate = lastGate;
  // Declared outside the loop so that the last frame's output survives into outL and outR.
  double left = 0.0;
  double right = 0.0;
  const float step = speed;
  const int32_t releaseFrames = releaseSamples;
  const bool playable = sampleCount > kPlayableFrames;
  const double start = startPos;
  const double loop = loopPos;
  const double end = endPos;
  // Read once per call; a pulse at k = 19 with bufferOffset 16 is announced for now + 3.
  const uint32_t now = SampleClock();
  const ReadView view = View();
  const float* gates = gateIn;
  float* sync = syncOut;
  float* outLeft = outputL;
  float* outRight = outputR;
  float* position = readPosOut;
  for (int32_t k = bufferOffset; k < bufferOffset + sampleFrames; ++k) {
    const float gate = gates[k];
    left = 0.0;
    right = 0.0;
    sync[k] = 0.0f;
    // The frame on which the gate falls reloads the count and still plays. With releaseFrames 3
    // the counts are 3, 2, 1, so three frames sound, and at 0 the state turns idle, which also
    // ends the counting.
    if (state == kPlaying && gate == 0.0f) {
      if (previousGate == 0.0f) {
        --release;
      } else {
        release = releaseFrames;
      }
    }
    if ((gate > 0.0f || release > 0) && playable) {
      state = kPlaying;
      // A position that did not move is not read again, so the output stays 0. This is what
      // silences a finished one-shot, whose position StepPosition no longer changes.
      if (pos != lastPos) {
        lastPos = pos;
        ReadAt<kChannels>(view, pos, step, phase, left, right);
      }
      StepPosition<kLoop>(pos, step, direction, phase, pending, start, loop, end);
      // A pulse left pending before the call goes out on the first frame that plays. Clearing it
      // here keeps sync high for one frame only.
      if (pending == 1) {
        sync[k] = 1.0f;
        AnnounceSyncPulse(now + static_cast<uint32_t>(k - bufferOffset));
        pending = 0;
      }
    } else {
      state = kIdle;
    }
    previousGate = gate;
    outLeft[k] = static_cast<float>(left);
    if constexpr (kChannels == 2) outRight[k] = static_cast<float>(right);
    // Taken after the step, so it shows where the next read happens, not the frame just heard.
    position[k] = static_cast<float>(pos * kReadPosPerFrame);
  }
  // Until here the members hold the values from before the call, so whatever the loop calls must
  // not count on them being current.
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
  IdleCountdown(sampleFrames, kChannels, true);
}
