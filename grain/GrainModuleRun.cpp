#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "../dsp/RingIndex.h"
#include "GrainModule.h"
#include "SifterPins.h"

namespace {

// Loudest sample recorded (half the largest single), so that the difference
// of two neighbouring samples in the interpolation stays finite; a
// non-finite input sample is recorded as 0.
constexpr float kLoudestRecorded = std::numeric_limits<float>::max() / 2.0f;

// The sample recorded for input v: v up to the loudest recorded sample,
// louder ones kept to it, non-finite ones as 0.
float Recorded(float v) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  const float loudness = std::fabs(v);
  return loudness <= kLoudestRecorded ? v : loudness <= kLargest ? std::copysign(kLoudestRecorded, v) : 0.0f;
}

// Records in[0 … n - 1] into slots[0 … n - 1] (ring slots, no wrap), keeping
// each slot's old sample in before[]; four samples at a time, each as
// Recorded gives it.
void RecordPiece(const float* in, int32_t n, float* slots, float* before) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN));
  const __m128 loudest = _mm_set1_ps(kLoudestRecorded);
  const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 v = _mm_loadu_ps(in + j);
    _mm_storeu_ps(before + j, _mm_loadu_ps(slots + j));
    const __m128 loudness = _mm_and_ps(v, magnitude);
    const __m128 quiet = _mm_cmple_ps(loudness, loudest);
    const __m128 finite = _mm_cmple_ps(loudness, largest);
    const __m128 kept = _mm_and_ps(finite, _mm_or_ps(_mm_and_ps(v, sign), loudest));
    _mm_storeu_ps(slots + j, _mm_or_ps(_mm_and_ps(quiet, v), _mm_andnot_ps(quiet, kept)));
  }
  for (; j < n; ++j) {
    before[j] = slots[j];
    slots[j] = Recorded(in[j]);
  }
}

}  // namespace

// [audio] The grains run on for one block size, then the host is asked
// to stop calling while no event is queued.
void GrainModule::ProcessToSleep(int32_t bufferOffset, int32_t sampleFrames) {
  if (sampleFrames <= 0) return;
  if (grainPitch == 0) {
    ProcessFixed(bufferOffset, sampleFrames);
  } else {
    ProcessVariable(bufferOffset, sampleFrames);
  }
  // Stops counting once due, so a long wind-down cannot overflow.
  if (sleepCountdown > 0) sleepCountdown -= sampleFrames;
  if (sleepCountdown <= 0 && !EventPending()) CallHost(kHostRequestSleep);
}

void GrainModule::ProcessFixed(int32_t bufferOffset, int32_t sampleFrames) {
  Run<false>(bufferOffset, sampleFrames);
}

void GrainModule::ProcessVariable(int32_t bufferOffset, int32_t sampleFrames) {
  Run<true>(bufferOffset, sampleFrames);
}

void GrainModule::Silence(int32_t bufferOffset, int32_t sampleFrames) {
  for (int32_t i = 0; i < numOutputs; ++i) {
    float* out = outputBuffers[i];
    if (out != nullptr) std::fill(out + bufferOffset, out + bufferOffset + sampleFrames, 0.0f);
  }
}

// [audio] Records every input sample, runs the grain clock, starts
// grains on the voices in turn and writes every Output pin; kVariable lets
// sounding grains follow Pitch and starts them further back.
template <bool kVariable>
void GrainModule::Run(int32_t bufferOffset, int32_t sampleFrames) {
  if (sampleFrames <= 0) return;
  if (!ready || onOff != 1) {
    // Off (or without ring, table or pin buffers): silence; nothing is
    // recorded, clock and voices stand still.
    Silence(bufferOffset, sampleFrames);
    return;
  }
  // A stretch never records a slot twice, so each slot's sample before the
  // stretch is all a voice needs to read the ring as it stood at any frame.
  const int32_t most = std::min(Grain::kMaxRun, ringSize);
  for (int32_t done = 0; done < sampleFrames;) {
    const int32_t n = std::min(most, sampleFrames - done);
    RunStretch<kVariable>(bufferOffset + done, n);
    done += n;
  }
}

// [audio] Frames s0 … s0 + n - 1, n at most Grain::kMaxRun and the ring
// length. First the recording and the grain cloud over every frame (Grain
// Rate, Pitch, grain starts, latency), then each voice its whole stretch,
// starting its grains at their frames.
template <bool kVariable>
void GrainModule::RunStretch(int32_t s0, int32_t n) {
  float* const ringData = ring;
  const int32_t mask = ringMask;
  const int32_t write = writeIndex;
  Grain* const voiceList = voices.get();
  const int32_t voiceCount = voiceList != nullptr ? numVoices : 0;
  const float allowance = kVariable ? static_cast<float>(latencyFactor) : 0.0f;

  // Recording: the stretch's slots in at most two pieces (n is at most the
  // ring length, so no slot twice).
  float before[Grain::kMaxRun];
  const int32_t piece = std::min(n, dsp::RingLength(mask) - write);
  RecordPiece(input + s0, piece, ringData + write, before);
  RecordPiece(input + s0 + piece, n - piece, ringData, before + piece);
  writeIndex = dsp::RingWrap(write + n, mask);

  const GrainCloud::Controls controls{pitch + s0,        grainSize + s0,    grainRate + s0, pitchVar + s0,
                                      grainSizeVar + s0, grainRateVar + s0, phaseShift + s0};
  GrainCloud::GrainStart starts[Grain::kMaxRun];
  float ratioAt[Grain::kMaxRun];
  const GrainCloud::Stretch stretch =
      cloud.Run<kVariable>(controls, n, voiceCount, allowance, latencyOut + s0, ratioAt, starts);

  const Grain::Window window{before, write, n};
  const float* const speeds = kVariable ? ratioAt : nullptr;
  const int32_t envelope = envelopeType;
  float* const* const outs = outputBuffers;
  for (int32_t i = 0; i < voiceCount; ++i) {
    Grain& g = voiceList[i];
    float* const out = outs[i] + s0;
    int32_t k = 0;
    for (int32_t e = 0; e < stretch.starts; ++e) {
      const GrainCloud::GrainStart& start = starts[e];
      if (start.voice != i) continue;
      g.RenderRun(out + k, k, start.frame - k, speeds, stretch.steady, window);
      // The next slot to record after the start's frame.
      const int32_t slot = dsp::RingWrap(write + start.frame + 1, mask);
      g.Start(slot, start.ratio, start.offset, allowance, start.length, envelope);
      k = start.frame;
    }
    g.RenderRun(out + k, k, n - k, speeds, stretch.steady, window);
  }
  for (int32_t i = voiceCount; i < numOutputs; ++i) std::fill(outs[i] + s0, outs[i] + s0 + n, 0.0f);
}
