// Loopcatch: the block routines, the scan for changed controls that chooses
// between the full and the steady loop, the full loops (which record and
// play frame by frame, the recorder's and the player's frames inlined
// here), sleep, and the announcements of what the player reports.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <atomic>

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
// Inlined into the block routine: at 16 frames a block the call and its
// saved registers cost a measurable share.
template <int kChannels, bool kOwner>
[[gnu::always_inline]] inline void Module::RunAwake(int32_t bufferOffset, int32_t sampleFrames) {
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
  PlayBlock block{gateIn,       outputL,     kChannels == 2 ? outputR : nullptr, syncOut, readPosOut,
                  bufferOffset, sampleFrames};
  // The steady loop stops after each Sync pulse, announced here.
  for (int32_t pulseAt = player.RunSteady<kChannels>(block); pulseAt >= 0;
       pulseAt = player.RunSteady<kChannels>(block)) {
    AnnounceSyncPulse(SampleClock() + static_cast<uint32_t>(pulseAt - bufferOffset));
    block.frames -= pulseAt + 1 - block.offset;
    block.offset = pulseAt + 1;
    if (block.frames == 0) break;
  }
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

// [audio] What a playing frame at `time` reported (FrameReport bits): a
// lead's new play shows the take's length on "# Samples" and, with two
// channels, streams the outputs from the block's start; every restart and
// step sends a Sync pulse.
void Module::AnnounceReport(int32_t report, uint32_t time, int32_t channels, bool lead) {
  if ((report & kReportRestart) != 0) {
    if (lead) {
      Announce(kPinSamplesOut, time, kStep);
      if (channels == 2) AnnounceOutputs(SampleClock(), kStreaming, 2, true);
    }
    AnnounceSyncPulse(time);
  }
  if ((report & kReportPulse) != 0) AnnounceSyncPulse(time);
}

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

// [audio] The lead's frames: "Record" takes a frame before playback unless
// AutoRec waits for sound; a take ends on the first frame that does not
// record.
template <int kChannels>
void Module::RunOwner(int32_t bufferOffset, int32_t sampleFrames) {
  const float startLevel = recorder.StartLevel();
  const float quietLevel = recorder.QuietLevel();
  TakeFiles& takeFiles = *files;
  const auto beforeWrite = [&takeFiles](const float* left, int32_t index) {
    takeFiles.BeforeWrite(left, index);
  };
  for (int32_t n = 0; n < sampleFrames; ++n) {
    const int32_t k = bufferOffset + n;
    const float x = Finite(inputL[k]);
    const float gate = gateIn[k];
    const float rec = recordIn[k];
    player.outL = 0.0;
    player.outR = 0.0;
    syncOut[k] = 0.0f;
    player.ReleaseBookkeeping(gate);

    const bool loud = Recorder::Loud(x, startLevel);
    int32_t state = kIdle;
    if (!recorder.Claims(rec, loud) && player.Plays(gate)) {
      state = kPlaying;
      if (gate != 0.0f && player.lastGate <= 0.0f) player.trigger = 1;
    } else if (recorder.Records(rec, loud, player.bufferSize)) {
      state = kRecording;
    }
    player.playState = state;
    if (prevPlayState == kRecording && state != kRecording) recorder.EndTake<kChannels>(player);
    if (state == kRecording) {
      const float right = kChannels == 2 ? Finite(inputR[k]) : 0.0f;
      const bool firstFrame = prevPlayState != kRecording;
      if (recorder.RecordFrame<kChannels>(player, firstFrame, x, right, quietLevel, beforeWrite)) {
        Announce(kPinSamplesOut, SampleClock() + n, kStep);
      }
    } else if (state == kPlaying) {
      const int32_t report = player.PlayFrame<kChannels, true>(Controls(k), gate, syncOut[k]);
      if (report != kReportNone) AnnounceReport(report, SampleClock() + n, kChannels, true);
    }

    prevPlayState = state;
    player.lastGate = gate;
    outputL[k] = static_cast<float>(player.outL);
    if constexpr (kChannels == 2) outputR[k] = static_cast<float>(player.outR);
    readPosOut[k] = static_cast<float>(player.readPos * kReadPosPerFrame);
    samplesOut[k] = player.samplesLevel;
  }
}

// [audio] A follower's frames: it plays the lead's take while the lead
// does not record.
template <int kChannels>
void Module::RunFollower(int32_t bufferOffset, int32_t sampleFrames) {
  const int32_t frames = OwnerFrames();
  if (frames != player.sampleCount) {
    player.sampleCount = frames;
    player.lastEnd = -1.0f;
  }
  const bool ownerRecording = store.load(std::memory_order_relaxed)->Recording() != 0;
  for (int32_t n = 0; n < sampleFrames; ++n) {
    const int32_t k = bufferOffset + n;
    const float gate = gateIn[k];
    player.outL = 0.0;
    player.outR = 0.0;
    syncOut[k] = 0.0f;
    player.ReleaseBookkeeping(gate);
    const bool playing = !ownerRecording && player.Plays(gate);
    player.playState = playing ? kPlaying : kIdle;
    if (playing) {
      const int32_t report = player.PlayFrame<kChannels, false>(Controls(k), gate, syncOut[k]);
      if (report != kReportNone) AnnounceReport(report, SampleClock() + n, kChannels, false);
    }
    prevPlayState = player.playState;
    player.lastGate = gate;
    outputL[k] = static_cast<float>(player.outL);
    if constexpr (kChannels == 2) outputR[k] = static_cast<float>(player.outR);
  }
}
