#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "GrainModule.h"
#include "GrainRandom.h"
#include "GrainUnits.h"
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

// Whether the Grain Rate and Pitch samples all equal the last ones (nothing
// to recompute) and the Phase Shift samples are all one value, over n frames.
bool Steady(const float* rate, float lastRate, const float* pitch, float lastPitch, const float* phase,
            int32_t n) {
  const __m128 r0 = _mm_set1_ps(lastRate);
  const __m128 p0 = _mm_set1_ps(lastPitch);
  const __m128i f0 = _mm_set1_epi32(std::bit_cast<int32_t>(phase[0]));
  __m128i same = _mm_set1_epi32(-1);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 r = _mm_cmpeq_ps(_mm_loadu_ps(rate + j), r0);
    const __m128 p = _mm_cmpeq_ps(_mm_loadu_ps(pitch + j), p0);
    const __m128i f = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(phase + j)), f0);
    same = _mm_and_si128(same, _mm_and_si128(_mm_castps_si128(_mm_and_ps(r, p)), f));
  }
  bool steady = _mm_movemask_epi8(same) == 0xFFFF;
  for (; j < n; ++j) {
    steady = steady && rate[j] == lastRate && pitch[j] == lastPitch &&
             std::bit_cast<uint32_t>(phase[j]) == std::bit_cast<uint32_t>(phase[0]);
  }
  return steady;
}

}  // namespace

// Audio thread: the grains run on for one block size, then the host is asked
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

// Audio thread. Records every input sample, runs the grain clock, starts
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

// Audio thread: frames s0 … s0 + n - 1, n at most Grain::kMaxRun and the ring
// length. First the clock over every frame (recording, Grain Rate, Pitch,
// grain starts, latency), then each voice its whole stretch, starting its
// grains at their frames.
template <bool kVariable>
void GrainModule::RunStretch(int32_t s0, int32_t n) {
  const float* const in = input;
  const float* const pitchIn = pitch;
  const float* const sizeIn = grainSize;
  const float* const rateIn = grainRate;
  const float* const pitchVarIn = pitchVar;
  const float* const sizeVarIn = grainSizeVar;
  const float* const rateVarIn = grainRateVar;
  const float* const phaseIn = phaseShift;
  float* const latencyOutput = latencyOut;
  float* const ringData = ring;
  const int32_t mask = ringMask;
  const float* const ratios = ratioTable;
  float* const* const outs = outputBuffers;
  const int32_t outputs = numOutputs;
  Grain* const voiceList = voices.get();
  const int32_t voiceCount = voiceList != nullptr ? numVoices : 0;
  const float allowance = kVariable ? static_cast<float>(latencyFactor) : 0.0f;
  const int32_t envelope = envelopeType;
  const float share = outputShare;
  const float rate = sampleRate;
  const float perUnit = samplesPerUnit;
  const float secondsPerSample = invSampleRate;
  constexpr float kLargest = std::numeric_limits<float>::max();

  int32_t write = writeIndex;
  float lastR = lastRate;
  float lastP = lastPitch;
  float ratio = pitchRatio;
  float period = periodSamples;
  int32_t interval = baseInterval;
  int32_t jitter = rateJitter;
  int64_t counter = clockCounter;
  int32_t voice = voiceIndex;
  float lastLatency = latency;

  struct GrainStart {
    int32_t frame;  // in the stretch
    int32_t voice;
    int32_t write;
    float ratio;
    float offset;
    float length;
  };
  GrainStart starts[Grain::kMaxRun];
  int32_t startCount = 0;
  float before[Grain::kMaxRun];
  float ratioAt[Grain::kMaxRun];
  const Grain::Window window{before, write, n};

  // Recording: the stretch's slots in at most two pieces (n is at most the
  // ring length, so no slot twice).
  const int32_t piece = std::min(n, mask + 1 - write);
  RecordPiece(in + s0, piece, ringData + write, before);
  RecordPiece(in + s0 + piece, n - piece, ringData, before + piece);

  // Grain start at stretch frame k: the counter has just been reset.
  auto startGrain = [&](int32_t k) {
    if (voiceCount <= 0) return;
    const int32_t s = s0 + k;
    ++voice;
    if (voice >= voiceCount) voice = 0;
    const float sizeChange = GrainRandom::Spread(sizeVarIn[s]);
    const float length = (sizeChange + sizeIn[s]) * perUnit;
    // A non-finite spread varies nothing; one beyond the integer range
    // (INT32_MIN) is kept to ±INT32_MAX, so the jitter fits 32 bits.
    const float spread = static_cast<float>(interval) * rateVarIn[s];
    const int32_t j = std::fabs(spread) <= kLargest ? std::max(FloatMode::Truncate(spread), -INT32_MAX) : 0;
    const int64_t draw = GrainRandom::Next();
    jitter = static_cast<int32_t>((2 * draw * j) / GrainRandom::kMax - j);
    const float offset = GrainRandom::Spread(pitchVarIn[s]);
    const int32_t slot = (write + k + 1) & mask;  // the next slot to record after frame k
    starts[startCount++] = GrainStart{k, voice, slot, ratio, offset, length};
    const int32_t back = Grain::StartDistance(length, ratio, allowance);
    lastLatency = static_cast<float>(back) * secondsPerSample * sifter::kUnitsPerSecond;
  };
  // A shift that is NaN, infinite or beyond the integer range (truncated to
  // INT32_MIN: a NaN or infinite Phase Shift, an infinite period) shifts
  // nothing.
  auto lagOf = [&](float shift) {
    const int32_t truncated = FloatMode::Truncate(shift * period * 0.5f);
    return truncated != INT32_MIN ? truncated : 0;
  };

  const bool steady = Steady(rateIn + s0, lastR, pitchIn + s0, lastP, phaseIn + s0, n);
  if (steady) {
    // Nothing to recompute and one lag: the starts follow from the counter
    // alone (the clock below, run frame by frame, gives the same frames).
    const int32_t lag = lagOf(phaseIn[s0]);
    int32_t k = 0;
    while (k < n) {
      const int64_t wait = std::max<int64_t>(int64_t{lag} + interval + jitter - counter, 0);
      const int32_t at = wait < n - k ? k + static_cast<int32_t>(wait) : n;
      std::fill(latencyOutput + s0 + k, latencyOutput + s0 + at, lastLatency);
      counter += at - k;
      if (at == n) break;
      counter = lag;
      startGrain(at);
      latencyOutput[s0 + at] = lastLatency;
      k = at + 1;
    }
    if (kVariable) std::fill(ratioAt, ratioAt + n, ratio);
  } else {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t s = s0 + k;
      // A non-finite rate is ignored like one at or below 0.
      const float r = rateIn[s];
      if (r != lastR && r > 0.0f && r <= kLargest) {
        period = rate * r * sifter::kUnitSeconds;
        interval = FloatMode::Truncate(period * share - 1.0f);
        lastR = r;
      }

      const float p = pitchIn[s];
      if (p != lastP) {
        lastP = p;
        const float x =
            std::max(-sifter::kPitchStepsLimit, std::min(p * sifter::kRatioSteps, sifter::kPitchStepsLimit));
        const int32_t whole = FloatMode::Truncate(x);
        const float f = x - static_cast<float>(whole);
        const int32_t at = std::clamp(whole, 0, sifter::kRatioLast);
        ratio = ratios[at] + (ratios[at + 1] - ratios[at]) * f;
      }
      if (kVariable) ratioAt[k] = ratio;

      // Grain clock; counter and sum are wide, so no extreme input makes the
      // counter wrap below a start it can then never reach.
      const int32_t lag = lagOf(phaseIn[s]);
      const int64_t c = counter;
      counter = c + 1;
      if (c >= int64_t{lag} + interval + jitter) {
        counter = lag;
        startGrain(k);
      }
      latencyOutput[s] = lastLatency;
    }
  }
  write = (write + n) & mask;

  const float* const speeds = kVariable ? ratioAt : nullptr;
  for (int32_t i = 0; i < voiceCount; ++i) {
    Grain& g = voiceList[i];
    float* const out = outs[i] + s0;
    int32_t k = 0;
    for (int32_t e = 0; e < startCount; ++e) {
      const GrainStart& start = starts[e];
      if (start.voice != i) continue;
      g.RenderRun(out + k, k, start.frame - k, speeds, steady, window);
      g.Start(start.write, start.ratio, start.offset, allowance, start.length, envelope);
      k = start.frame;
    }
    g.RenderRun(out + k, k, n - k, speeds, steady, window);
  }
  for (int32_t i = voiceCount; i < outputs; ++i) std::fill(outs[i] + s0, outs[i] + s0 + n, 0.0f);

  writeIndex = write;
  lastRate = lastR;
  lastPitch = lastP;
  pitchRatio = ratio;
  periodSamples = period;
  baseInterval = interval;
  rateJitter = jitter;
  clockCounter = counter;
  voiceIndex = voice;
  latency = lastLatency;
}
