// Loopcatch: the full loops, which record and play frame by frame.
#include <atomic>
#include <cmath>

#include "../dsp/FloatMode.h"
#include "Module.h"
#include "ModuleInternal.h"
#include "SampleStore.h"
#include "SaveSnapshot.h"

using namespace loopcatch;

namespace {

// An input sample as the take keeps it: NaN and infinities as 0.
inline float Finite(float x) { return std::isfinite(x) ? x : 0.0f; }

// A take sample with input added; a sum past the largest float leaves the
// sample as it was.
inline float Mixed(float sample, float x) {
  const float sum = sample + x;
  return std::isfinite(sum) ? sum : sample;
}

// The recorder's write of a take sample: a save worker may be copying the
// frame at the same moment (a plain store on x86).
inline void StoreSample(float& sample, float x) {
  std::atomic_ref<float>(sample).store(x, std::memory_order_relaxed);
}

}  // namespace

// ---------------------------------------------------------------------------
// Full loops (audio thread)

void Module::RunMono(int32_t bufferOffset, int32_t sampleFrames) { RunOwner<1>(bufferOffset, sampleFrames); }
void Module::RunStereo(int32_t bufferOffset, int32_t sampleFrames) {
  RunOwner<2>(bufferOffset, sampleFrames);
}
void Module::RunMonoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  RunFollower<1>(bufferOffset, sampleFrames);
}
void Module::RunStereoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  RunFollower<2>(bufferOffset, sampleFrames);
}

template <int kChannels>
void Module::RunOwner(int32_t bufferOffset, int32_t sampleFrames) {
  const int32_t sensitivity = SensitivityIndex();
  const float startLevel = kAutoRecStart[sensitivity];
  const float quietLevel = kAutoRecQuiet[sensitivity];
  for (int32_t n = 0; n < sampleFrames; ++n) {
    const int32_t k = bufferOffset + n;
    const float x = Finite(inputL[k]);
    const float gate = gateIn[k];
    const float rec = recordIn[k];
    outL = 0.0;
    outR = 0.0;
    syncOut[k] = 0.0f;
    ReleaseBookkeeping(gate);

    const bool loud = x < -startLevel || x > startLevel;
    int32_t state = kIdle;
    const bool recordFirst = rec != 0.0f && (recording == 1 || autoRec != 1 || loud);
    if (!recordFirst && (gate > 0.0f || releaseCounter > 0) && sampleCount > kPlayableFrames) {
      state = kPlaying;
      if (gate != 0.0f && lastGate <= 0.0f) trigger = 1;
    } else if (rec > 0.0f && bufferFull == 0 && bufferSize > 0 &&
               (loud || autoRec == 0 || (recording == 1 && quietRun <= autoRecDelay))) {
      state = kRecording;
    }
    playState = state;
    if (prevPlayState == kRecording && state != kRecording) EndTake<kChannels>();
    if (state == kRecording) {
      RecordFrame<kChannels>(n, k, x, quietLevel);
    } else if (state == kPlaying) {
      PlayFrame<kChannels, true>(n, k, gate);
    }

    prevPlayState = state;
    lastGate = gate;
    outputL[k] = static_cast<float>(outL);
    if constexpr (kChannels == 2) outputR[k] = static_cast<float>(outR);
    readPosOut[k] = static_cast<float>(readPos * kReadPosPerFrame);
    samplesOut[k] = samplesLevel;
  }
  IdleCountdown(sampleFrames, kChannels, true);
  PublishTake();
}

template <int kChannels>
void Module::EndTake() {
  if constexpr (kChannels == 1) {
    const int32_t tail = autoRec == 1 ? quietRun : 0;
    quietRun = tail;
    sampleCount = writeIndex - 1 - tail;
  } else {
    if (recording != 1) return;
    bufferFull = 0;
    recording = 0;
    if (recMode != 0 && replaceTake != 1) return;  // an overdub keeps length and points
    replaceTake = 0;
    sampleCount = writeIndex - (autoRec == 1 ? quietRun : 0);
    quietRun = 0;
  }
  // AutoRec switched on during a take may count more quiet frames than the
  // take holds; a reallocation may have left fewer frames than were written.
  if (sampleCount < 0) sampleCount = 0;
  if (sampleCount > bufferSize) sampleCount = bufferSize;
  bufferFull = 0;
  recording = 0;
  lastEnd = -1.0f;
  trigger = 1;
  if (edit == 0) {
    loopPos = 0.0;
    startPos = 0.0;
    if constexpr (kChannels == 2) endIndex = sampleCount;
    endPos = sampleCount;
  }
}

// Closing (no block routine runs any more): the take in progress ends as
// if "Record" had gone low.
void Module::EndTakeAtClose() {
  if (isMono == 1) {
    EndTake<1>();
  } else {
    EndTake<2>();
  }
}

template <int kChannels>
void Module::RecordFrame(int32_t n, int32_t k, float x, float quietLevel) {
  const bool firstFrame = prevPlayState != kRecording;
  if constexpr (kChannels == 2) {
    if (recMode != 0 && sampleCount != 0) {
      // Overdub: adds to the take from where playback had reached, wrapping
      // from the end index to the loop index.
      if (firstFrame) {
        recording = 1;
        writeIndex = FloatMode::Truncate(readPos);
      }
      saver.BeforeWrite(bufferL, writeIndex);
      if (static_cast<uint32_t>(writeIndex) < static_cast<uint32_t>(bufferSize)) {
        const float left = Mixed(bufferL[writeIndex], x);
        const float right = Mixed(bufferR[writeIndex], Finite(inputR[k]));
        StoreSample(bufferL[writeIndex], left);
        StoreSample(bufferR[writeIndex], right);
        outL = left;
        outR = right;
      }
      writeIndex += 1;
      if (writeIndex > endIndex) writeIndex = loopIndex;
      return;
    }
  }
  if (firstFrame) {
    recording = 1;
    if constexpr (kChannels == 2) {
      replaceTake = 1;
      loopIndex = 0;
      endIndex = 0;
    }
    sampleCount = 0;
    quietRun = 0;
    writeIndex = 0;
    endPos = 0.0;
    loopPos = 0.0;
    startPos = 0.0;
    samplesLevel = 0.0f;
    Announce(kPinSamplesOut, SampleClock() + n, kStep);
  }
  saver.BeforeWrite(bufferL, writeIndex);
  if (writeIndex < bufferSize) {
    StoreSample(bufferL[writeIndex], x);
    if constexpr (kChannels == 2) StoreSample(bufferR[writeIndex], Finite(inputR[k]));
  }
  writeIndex += 1;
  if (writeIndex >= bufferSize) bufferFull = 1;
  if (-quietLevel < x && x < quietLevel) {
    ++quietRun;
  } else {
    quietRun = 0;
  }
}

// One Playing frame: restart, read, speed, step, Sync pulse.
template <int kChannels, bool kOwner>
void Module::PlayFrame(int32_t n, int32_t k, float gate) {
  const float st = startPointIn[k];
  const float en = endPointIn[k];
  const float lp = loopPointIn[k];
  const float rp = readPosIn[k];
  const float xf = crossfadeIn[k];
  const float pitch = pitchIn[k];
  const uint32_t now = SampleClock();
  bool restart;
  if constexpr (kOwner) {
    restart = trigger == 1;
  } else {
    restart = gate != 0.0f && lastGate <= 0.0f;
  }
  if (restart) {
    if constexpr (kOwner) {
      samplesLevel = static_cast<float>(sampleCount) * kLevelPerFrame;
      Announce(kPinSamplesOut, now + n, kStep);
      if constexpr (kChannels == 2) AnnounceOutputs(now, kStreaming, 2, true);
    } else {
      trigger = 1;
    }
    lastCrossfade = xf;
    lastStart = st;
    SetPoints(st, en, lp, rp, xf);
    trigger = 0;
    // NaN plays forwards at the recorded speed (SetSpeed), so it starts here.
    readPos = !(pitch <= 0.0f) || !LoopIsOff() ? startPos : endPos;
    loopPhase = 0;
    lastReadPosIn = rp;
    lastReadPos = -1.0;
    playDirection = 1.0f;
    releaseCounter = 0;
    syncOut[k] = 1.0f;
    AnnounceSyncPulse(now + n);
  }
  if ((loopPos < endPos || (readPos < loopPos && loopPhase == 0)) && readPos != lastReadPos) {
    lastReadPos = readPos;
    if constexpr (kChannels == 1) ReadMono();
    if constexpr (kChannels == 2) ReadStereo();
  }
  if (pitch != lastPitch) {
    lastPitch = pitch;
    SetSpeed(pitch);
  }
  if (en == lastEnd && st == lastStart && lp == lastLoop && rp == lastReadPosIn && xf == lastCrossfade) {
    AdvanceReadPos();
  } else {
    lastCrossfade = xf;
    lastStart = st;
    SetPoints(st, en, lp, rp, xf);
  }
  if (syncPending == 1) {
    syncOut[k] = 1.0f;
    AnnounceSyncPulse(now + n);
    syncPending = 0;
  }
}

template <int kChannels>
void Module::RunFollower(int32_t bufferOffset, int32_t sampleFrames) {
  const int32_t frames = OwnerFrames();
  if (frames != sampleCount) {
    sampleCount = frames;
    lastEnd = -1.0f;
  }
  const bool ownerRecording = store.load(std::memory_order_relaxed)->Recording() != 0;
  for (int32_t n = 0; n < sampleFrames; ++n) {
    const int32_t k = bufferOffset + n;
    const float gate = gateIn[k];
    outL = 0.0;
    outR = 0.0;
    syncOut[k] = 0.0f;
    ReleaseBookkeeping(gate);
    const bool playing =
        (gate > 0.0f || releaseCounter > 0) && !ownerRecording && sampleCount > kPlayableFrames;
    playState = playing ? kPlaying : kIdle;
    if (playing) PlayFrame<kChannels, false>(n, k, gate);
    prevPlayState = playState;
    lastGate = gate;
    outputL[k] = static_cast<float>(outL);
    if constexpr (kChannels == 2) outputR[k] = static_cast<float>(outR);
  }
  IdleCountdown(sampleFrames, kChannels, false);
}
