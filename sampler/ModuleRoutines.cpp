// Loopcatch: the block routines, the scan for changed controls that chooses
// between the full and the steady loop, sleep, and the announcements of the
// outputs' status and of what the player reports.
#include <emmintrin.h>
#include <xmmintrin.h>

#include "Module.h"
#include "SampleStore.h"
#include "TakeFiles.h"

using namespace loopcatch;

void Module::ProcessMono(int32_t bufferOffset, int32_t sampleFrames) {
  ProcessAwake<1, true>(bufferOffset, sampleFrames);
}
void Module::ProcessStereo(int32_t bufferOffset, int32_t sampleFrames) {
  ProcessAwake<2, true>(bufferOffset, sampleFrames);
}
void Module::ProcessMonoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  ProcessAwake<1, false>(bufferOffset, sampleFrames);
}
void Module::ProcessStereoFollower(int32_t bufferOffset, int32_t sampleFrames) {
  ProcessAwake<2, false>(bufferOffset, sampleFrames);
}

// [audio] The lead's routine runs as the only writer of the current buffers
// (its recorder), after the file work's step, so that the save worker
// copies the take around it.
template <int kChannels, bool kOwner>
void Module::ProcessAwake(int32_t bufferOffset, int32_t sampleFrames) {
  if constexpr (kOwner) {
    files->BeginLeadBlock();
    RunAwake<kChannels, true>(bufferOffset, sampleFrames);
    files->EndLeadBlock();
  } else {
    RunAwake<kChannels, false>(bufferOffset, sampleFrames);
  }
}

// [audio] Chooses the work for this stretch: the full loop when anything may
// change, the steady loop while only the gate and the position move, or
// silence; then counts towards sleep.
template <int kChannels, bool kOwner>
void Module::RunAwake(int32_t bufferOffset, int32_t sampleFrames) {
  bool full;
  if constexpr (kOwner) {
    full = gateIn[bufferOffset] > 0.0f && player.lastGate == 0.0f;
    full = full || prevPlayState == kRecording;
  } else {
    FollowBuffers();
    full = OwnerFrames() != player.sampleCount;
    full = full || (gateIn[bufferOffset] > 0.0f && player.lastGate == 0.0f);
  }
  full = full || ControlsChanged<kOwner>(bufferOffset, sampleFrames);
  if (full) {
    if constexpr (kOwner && kChannels == 1) RunMono(bufferOffset, sampleFrames);
    if constexpr (kOwner && kChannels == 2) RunStereo(bufferOffset, sampleFrames);
    if constexpr (!kOwner && kChannels == 1) RunMonoFollower(bufferOffset, sampleFrames);
    if constexpr (!kOwner && kChannels == 2) RunStereoFollower(bufferOffset, sampleFrames);
    IdleCountdown(sampleFrames, kChannels, kOwner);
    if constexpr (kOwner) PublishTake();
    return;
  }
  if (player.loopPos >= player.endPos) {
    SilentBlock(bufferOffset, sampleFrames);
    return;
  }
  const PlayBlock block{gateIn,       outputL,     kChannels == 2 ? outputR : nullptr, syncOut, readPosOut,
                        bufferOffset, sampleFrames};
  player.RunSteady<kChannels>(block);
  IdleCountdown(sampleFrames, kChannels, true);
}

// [audio] Looks for a frame whose controls differ from the values last used; the
// owner also looks for a frame that would record, and writes the sample
// count level.
template <bool kOwner>
bool Module::ControlsChanged(int32_t bufferOffset, int32_t sampleFrames) {
  const float* pitch = pitchIn + bufferOffset;
  const float* st = startPointIn + bufferOffset;
  const float* lp = loopPointIn + bufferOffset;
  const float* en = endPointIn + bufferOffset;
  const float* rp = readPosIn + bufferOffset;
  const float* xf = crossfadeIn + bufferOffset;
  const float* rec = recordIn + bufferOffset;
  const float* x = inputL + bufferOffset;
  float* level = samplesOut + bufferOffset;
  const float startLevel = recorder.StartLevel();
  const bool autoRecOn = recorder.autoRec == 1;
  const float levelNow = player.samplesLevel;
  // Locals: the level stores could otherwise alias the float members.
  const float pitch0 = player.lastPitch;
  const float start0 = player.lastStart;
  const float loop0 = player.lastLoop;
  const float end0 = player.lastEnd;
  const float readPos0 = player.lastReadPosIn;
  const float crossfade0 = player.lastCrossfade;
  // Four frames at a time without branches (unordered compares count a NaN
  // as a change, as the scalar != does). A frame that differs anywhere makes
  // the full loop run, which rewrites every output, so the levels written
  // here for the other frames do not matter.
  const __m128 zero = _mm_setzero_ps();
  const __m128 pitchV = _mm_set1_ps(pitch0);
  const __m128 startV = _mm_set1_ps(start0);
  const __m128 loopV = _mm_set1_ps(loop0);
  const __m128 endV = _mm_set1_ps(end0);
  const __m128 readPosV = _mm_set1_ps(readPos0);
  const __m128 crossfadeV = _mm_set1_ps(crossfade0);
  const __m128 upper = _mm_set1_ps(startLevel);
  const __m128 lower = _mm_set1_ps(-startLevel);
  const __m128 levelV = _mm_set1_ps(levelNow);
  const __m128 autoRecV = autoRecOn ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
  __m128 any = zero;
  int32_t j = 0;
  // The frame's tests are combined pairwise, so that only one OR per four
  // frames waits for the previous ones.
  for (; j + 4 <= sampleFrames; j += 4) {
    const __m128 speedOrStart = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(pitch + j), pitchV),
                                          _mm_cmpneq_ps(_mm_loadu_ps(st + j), startV));
    const __m128 loopOrEnd =
        _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(lp + j), loopV), _mm_cmpneq_ps(_mm_loadu_ps(en + j), endV));
    const __m128 readOrFade = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(rp + j), readPosV),
                                        _mm_cmpneq_ps(_mm_loadu_ps(xf + j), crossfadeV));
    __m128 frame = _mm_or_ps(_mm_or_ps(speedOrStart, loopOrEnd), readOrFade);
    if constexpr (kOwner) {
      const __m128 in = _mm_loadu_ps(x + j);
      const __m128 loud = _mm_or_ps(_mm_cmplt_ps(in, lower), _mm_cmpgt_ps(in, upper));
      // Records unless AutoRec is On and the input is quiet.
      const __m128 armedOnly = _mm_andnot_ps(loud, autoRecV);
      frame = _mm_or_ps(frame, _mm_andnot_ps(armedOnly, _mm_cmpneq_ps(_mm_loadu_ps(rec + j), zero)));
      _mm_storeu_ps(level + j, levelV);
    }
    any = _mm_or_ps(any, frame);
  }
  bool changed = _mm_movemask_ps(any) != 0;
  for (; j < sampleFrames; ++j) {
    changed |= (pitch[j] != pitch0) | (st[j] != start0) | (lp[j] != loop0) | (en[j] != end0) |
               (rp[j] != readPos0) | (xf[j] != crossfade0);
    if constexpr (kOwner) {
      const bool loud = (x[j] < -startLevel) | (x[j] > startLevel);
      changed |= (rec[j] != 0.0f) & !(autoRecOn & !loud);
      level[j] = levelNow;
    }
  }
  return changed;
}

// [audio] Nothing can play (the loop point is not before the end): silent
// outputs.
void Module::SilentBlock(int32_t bufferOffset, int32_t sampleFrames) {
  const float position = static_cast<float>(player.readPos * kReadPosPerFrame);
  for (int32_t n = bufferOffset; n < bufferOffset + sampleFrames; ++n) {
    outputL[n] = 0.0f;
    if (isMono == 0) outputR[n] = 0.0f;
    syncOut[n] = 0.0f;
    readPosOut[n] = position;
  }
}

// [audio] Asleep: wakes on a rising gate with a take to play, or on a frame
// that would record.
void Module::ProcessAsleep(int32_t bufferOffset, int32_t sampleFrames) {
  files->SaveStep();
  files->TakeFinishedLoad();
  const float startLevel = recorder.StartLevel();
  bool wake = false;
  for (int32_t j = bufferOffset + sampleFrames - 1; j >= bufferOffset; --j) {
    const float gate = gateIn[j];
    const float x = inputL[j];
    const bool loud = x < -startLevel || x > startLevel;
    if ((gate > 0.0f && player.lastGate == 0.0f && player.sampleCount > kPlayableFrames) ||
        (recordIn[j] > 0.0f && (loud || recorder.autoRec == 0))) {
      wake = true;
      break;
    }
    player.lastGate = gate;
  }
  if (!wake) return;
  player.lastGate = 0.0f;
  InstallRoutine();
  if (isMono == 1) {
    ProcessMono(bufferOffset, sampleFrames);
  } else {
    ProcessStereo(bufferOffset, sampleFrames);
  }
  AnnounceOutputs(SampleClock(), kStreaming, isMono == 1 ? 1 : 2, true);
}

// [audio] Without usable pins: silent outputs, the saves still run.
void Module::ProcessSilence(int32_t bufferOffset, int32_t sampleFrames) {
  files->SaveStep();
  float* const outputs[] = {outputL, outputR, syncOut, readPosOut, samplesOut};
  for (float* out : outputs) {
    if (out == nullptr) continue;
    for (int32_t i = 0; i < sampleFrames; ++i) out[bufferOffset + i] = 0.0f;
  }
}

// [audio] After the last frame of a full or steady loop: an instance idle
// for the first call plus one block size, with no event queued, goes to
// sleep.
void Module::IdleCountdown(int32_t sampleFrames, int32_t channels, bool readPosShown) {
  if (player.playState != kIdle) {
    idleCounting = 0;
    return;
  }
  player.releaseCounter = 0;
  if (idleCounting == 1) {
    idleCountdown -= sampleFrames;
  } else {
    idleCounting = 1;
    idleCountdown = blockSize;
  }
  if (idleCountdown > 0 || EventPending()) return;
  idleCounting = 0;
  AnnounceOutputs(SampleClock(), kStep, channels, readPosShown);
  if (isOwner == 1) {
    SetProcessFunction(static_cast<ProcessFunction>(&Module::ProcessAsleep));
  } else {
    CallHost(kHostRequestSleep);
  }
}

// [audio] The block routine for this instance's role and channels, or
// silence without usable pins or store.
void Module::InstallRoutine() {
  ProcessFunction routine = static_cast<ProcessFunction>(&Module::ProcessSilence);
  if (pinsBound && store.load() != nullptr) {
    if (isOwner == 1) {
      routine = isMono == 1 ? static_cast<ProcessFunction>(&Module::ProcessMono)
                            : static_cast<ProcessFunction>(&Module::ProcessStereo);
    } else {
      routine = isMono == 1 ? static_cast<ProcessFunction>(&Module::ProcessMonoFollower)
                            : static_cast<ProcessFunction>(&Module::ProcessStereoFollower);
    }
  }
  SetProcessFunction(routine);
}

// [audio] The status of "L Output (mono)", of "R Output" with two channels
// and of "Read Pos (1000s)" if asked.
void Module::AnnounceOutputs(uint32_t time, int32_t status, int32_t channels, bool withReadPos) {
  Announce(kPinOutputL, time, status);
  if (channels == 2) Announce(kPinOutputR, time, status);
  if (withReadPos) Announce(kPinReadPosOut, time, status);
}

void Module::Events::SyncPulse(int32_t frame) {
  module.AnnounceSyncPulse(module.SampleClock() + static_cast<uint32_t>(frame));
}

// [audio] A new play: the take's length shows on "# Samples", and with two
// channels the outputs stream from the block's start.
void Module::Events::Restarted(int32_t frame, int32_t channels) {
  const uint32_t now = module.SampleClock();
  module.Announce(kPinSamplesOut, now + static_cast<uint32_t>(frame), kStep);
  if (channels == 2) module.AnnounceOutputs(now, kStreaming, 2, true);
}
