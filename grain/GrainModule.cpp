#include "GrainModule.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>

#include "../dsp/FloatMode.h"
#include "../se_sdk/PinRow.h"
#include "GrainRandom.h"
#include "SifterPins.h"

namespace {

// Speed ratios 2^(i/64 - 5): Pitch 0 V to 10 V in 640 steps, plus one entry
// above for the interpolation at 10 V.
constexpr int32_t kRatioEntries = 642;
constexpr float kRatioSteps = 640.0f;  // table steps per pin unit of Pitch
constexpr int32_t kRatioLast = 640;    // highest index the interpolation starts from
// Pitch in table steps is limited to ±2^24: beyond, every single is whole, so
// the fraction is 0 and the index sits at a table end anyway. NaN takes the
// lower end, where the index clamp puts it.
constexpr float kPitchStepsLimit = 16777216.0f;
// Loudest sample recorded (half the largest single), so that the difference
// of two neighbouring samples in the interpolation stays finite; a
// non-finite input sample is recorded as 0.
constexpr float kLoudestRecorded = std::numeric_limits<float>::max() / 2.0f;
constexpr float kUnitsPerSecond = 100.0f;  // pin units (10 ms) per second
constexpr float kUnitSeconds = 0.01f;      // seconds per pin unit
// The ring never holds more than this many seconds of audio.
constexpr int32_t kMaxRingSeconds = 10;
// Largest sample count a ring is sized for, whatever the sample rate: keeps
// the power of two below 2^29 entries.
constexpr int64_t kMaxRingRequest = (int64_t{1} << 28) - 1;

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

const char kAbout[] =
    "Sifter module V0.9 beta\n"
    "Grain-cloud effect by the Kestrow team.\n"
    "Built on the Kestrow module frame.\n"
    "\n"
    "Quick help:\n"
    "\n"
    "Sifter records its input into a buffer without pause and releases it as grains\n"
    "of a given duration at a given rate; the grains may be pitch-shifted and are\n"
    "shaped by an envelope.\n"
    "\n"
    "Inputs:\n"
    "\tInput - the audio to be processed\n"
    "\n"
    "\tPitch - pitch shift at 1 V per octave; 5 V leaves the pitch unchanged\n"
    "\n"
    "\tGrain Size (ms) - duration of each grain in milliseconds\n"
    "\n"
    "\tGrain Rate (ms) - interval in milliseconds between the starts of successive\n"
    "\t\tgrains of a stream\n"
    "\n"
    "\tPitch Var - amount of random variation of the pitch of each grain\n"
    "\n"
    "\tGrain Size Var - amount of random variation of the grain size, in ms\n"
    "\n"
    "\tGrain Rate Var - amount of random variation of the grain rate\n"
    "\n"
    "\tPhase Shift - shifts the phase of the oscillator that drives grain production;\n"
    "\t\t0 is 0 degrees, 10 is 180 degrees\n"
    "\n"
    "\tOff/On - switches the module completely off\n"
    "\n"
    "\tEnvelope Type - the function that shapes each grain's amplitude: None, Sine,\n"
    "\t\tRectified Sine or Triangle\n"
    "\n"
    "\tLatency Factor - variable-pitch mode only: each step adds one current grain\n"
    "\t\tsize of buffering and as much delay between recording and output\n"
    "\n"
    "Outputs:\n"
    "\tLatency (ms) - the time between recording and output\n"
    "\n"
    "\tOutput - audio out, self-duplicating: every Output pin carries its own grain\n"
    "\t\tstream, the streams offset by equally spaced phase shifts\n"
    "\n"
    "Parameters:\n"
    "\tMax Buffer (ms) - size of the continuously recorded buffer in milliseconds\n"
    "\t\tof audio\n"
    "\n"
    "\tGrain Pitch - Fixed or Variable: variable-pitch grains follow pitch changes\n"
    "\t\twhile sounding, fixed-pitch grains keep the pitch they started with\n";

constexpr PinRow kPinTable[sifter::kPinCount] = {
    {"Input", kDirIn, kDtAudio, "0", nullptr, kFlagAudioInput},
    {"Pitch", kDirIn, kDtAudio, "5", nullptr, 0},
    {"Grain Size (ms)", kDirIn, kDtAudio, "20", "200,0,200,0", 0},
    {"Grain Rate (ms)", kDirIn, kDtAudio, "20", "200,0,200,0", 0},
    {"Pitch Var", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Grain Size Var", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Grain Rate Var", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Phase Shift", kDirIn, kDtAudio, "0", nullptr, 0},
    {"Off/On", kDirIn, kDtEnum, "0", "off,on", 0},
    {"Envelope Type", kDirIn, kDtEnum, "1", "None, Sine, Rectified Sine, Triangle", 0},
    {"Latency Factor", kDirIn, kDtEnum, "0", "range:0,8", 0},
    {"Latency (ms)", kDirOut, kDtAudio, nullptr, nullptr, 0},
    {"Max Buffer (ms)", kDirParameter, kDtFloat, "500", nullptr, 0},
    {"Grain Pitch", kDirParameter, kDtEnum, "0", "Fixed,Variable", 0},
    {"Output", kDirOut, kDtAudio, nullptr, nullptr, kFlagSelfDuplicating | kFlag64},
};

}  // namespace

GrainModule::GrainModule(HostCallback callback) : SEModule_base(callback) {}

GrainModule::~GrainModule() {
  delete[] ring;
  delete[] outputBuffers;
  delete[] ratioTable;
}

bool GrainModule::GetModuleInfo(ModuleInfo* info) {
  info->name = "Sifter";
  info->uniqueId = "kestrow Sifter module";
  info->about = kAbout;
  return true;
}

bool GrainModule::GetPinInfo(int32_t index, PinInfo* info) {
  if (static_cast<uint32_t>(index) >= sifter::kPinCount) return false;
  void* const variables[sifter::kPinCount] = {
      &input,         &pitch,        &grainSize,   &grainRate,  &pitchVar,
      &grainSizeVar,  &grainRateVar, &phaseShift,  &onOff,      &envelopeType,
      &latencyFactor, &latencyOut,   &maxBufferMs, &grainPitch, nullptr,
  };
  WritePinRow(kPinTable[index], variables[index], info);
  return true;
}

// Host thread that opens the instance.
void GrainModule::Open() {
  SetProcessFunction(static_cast<ProcessFunction>(&GrainModule::ProcessFixed));
  SEModule_base::Open();
  // A second open starts from scratch: the old voices belong to the old ring.
  voices.reset();
  delete[] outputBuffers;
  outputBuffers = nullptr;
  delete[] ratioTable;
  ratioTable = nullptr;

  // Only pins the frame could create are addressed.
  const int32_t reported = static_cast<int32_t>(CallHost(kHostGetPinCount));
  numOutputs = std::max(0, std::min(reported, PinCount()) - sifter::kOutput);
  if (numOutputs > 0) {
    outputBuffers = new (std::nothrow) float*[numOutputs];
    if (outputBuffers == nullptr) numOutputs = 0;
  }
  for (int32_t i = 0; i < numOutputs; ++i) {
    // An Output pin has no module variable: its own storage holds the buffer address.
    void* variable = GetPin(sifter::kOutput + i)->Variable();
    outputBuffers[i] = variable != nullptr ? *static_cast<float**>(variable) : nullptr;
  }
  numVoices = numOutputs;
  if (numOutputs > 0) outputShare = 1.0f / static_cast<float>(numOutputs);

  ResizeRing();
  sampleRate = SampleRate();
  samplesPerUnit = sampleRate * kUnitSeconds;
  invSampleRate = 1.0f / sampleRate;
  GrainRandom::Seed(static_cast<uint32_t>(std::time(nullptr)));

  ratioTable = new (std::nothrow) float[kRatioEntries];
  if (ratioTable != nullptr) {
    for (int32_t i = 0; i < kRatioEntries; ++i) {
      ratioTable[i] = static_cast<float>(std::pow(2.0, static_cast<double>(i) / 64.0 - 5.0));
    }
  }
  ready = Ready();
}

bool GrainModule::Ready() const {
  bool all = ring != nullptr && ratioTable != nullptr && input != nullptr && pitch != nullptr &&
             grainSize != nullptr && grainRate != nullptr && pitchVar != nullptr && grainSizeVar != nullptr &&
             grainRateVar != nullptr && phaseShift != nullptr && latencyOut != nullptr;
  for (int32_t i = 0; i < numOutputs; ++i) all = all && outputBuffers[i] != nullptr;
  return all;
}

// Open and pin-change handling. Sizes the ring from "Max Buffer (ms)": the
// smallest power of two above the wanted sample count, at most 10 seconds.
void GrainModule::ResizeRing() {
  const int32_t previous = ringSize;
  const float rate = SampleRate();
  const double wanted = static_cast<double>(rate * maxBufferMs) * 0.001;
  // A request beyond the integer range is as good as "as much as allowed";
  // NaN converts to INT32_MIN and ends at the smallest ring.
  int64_t n = wanted >= 2147483648.0 ? INT32_MAX : FloatMode::Truncate(wanted);
  if (n < 1) n = 1;
  if (rate * static_cast<float>(kMaxRingSeconds) < static_cast<float>(n)) {
    n = int64_t{FloatMode::Truncate(rate)} * kMaxRingSeconds;
  }
  n = std::min(n, kMaxRingRequest);
  int32_t halvings = 0;
  for (int64_t m = n; m > 1; m /= 2) ++halvings;
  ringSize = int32_t{1} << (halvings + 1);
  ringMask = ringSize - 1;

  if (ring != nullptr && ringSize != previous) {
    delete[] ring;
    ring = nullptr;
  }
  // Without memory the ring stays null and the routines write silence.
  if (ring == nullptr) ring = new (std::nothrow) float[ringSize];
  if (ring != nullptr) std::fill(ring, ring + ringSize, 0.0f);
  writeIndex &= ringMask;
}

// Pin-change handling: one silent voice per Output pin on the current ring.
void GrainModule::BuildVoices() {
  // The old voices go first: the last of them gives the envelope tables back.
  voices.reset();
  if (numVoices <= 0 || ring == nullptr) return;
  voices.reset(new (std::nothrow) Grain[static_cast<size_t>(numVoices)]);
  if (voices == nullptr) return;
  bool complete = true;
  for (int32_t i = 0; i < numVoices; ++i) {
    voices[i].Bind(ring, ringMask);
    complete = complete && voices[i].HasTables();
  }
  // Voices without envelope tables cannot play: then none exist.
  if (!complete) voices.reset();
}

// Audio thread, between two block routines.
void GrainModule::OnPinChange(SEPin* pin) {
  if (pin->Index() == sifter::kMaxBuffer) {
    ResizeRing();
    BuildVoices();
    ready = Ready();
  }
  // Every input but the two parameters decides the outputs' status.
  const int32_t pins = PinCount();
  int32_t highest = kStatic;
  for (int32_t i = 0; i <= sifter::kLatencyFactor && i < pins; ++i) {
    highest = std::max(highest, GetPin(i)->Status());
  }
  const uint32_t now = SampleClock();
  if (sifter::kLatency < pins) GetPin(sifter::kLatency)->TransmitStatus(now, highest);
  for (int32_t i = 0; i < numOutputs; ++i) GetPin(sifter::kOutput + i)->TransmitStatus(now, highest);

  if (highest >= kStreaming && onOff != 0) {
    SetProcessFunction(grainPitch == 0 ? static_cast<ProcessFunction>(&GrainModule::ProcessFixed)
                                       : static_cast<ProcessFunction>(&GrainModule::ProcessVariable));
  } else {
    sleepCountdown = BlockSize();
    SetProcessFunction(static_cast<ProcessFunction>(&GrainModule::ProcessToSleep));
  }
}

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
    lastLatency = static_cast<float>(back) * secondsPerSample * kUnitsPerSecond;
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
        period = rate * r * kUnitSeconds;
        interval = FloatMode::Truncate(period * share - 1.0f);
        lastR = r;
      }

      const float p = pitchIn[s];
      if (p != lastP) {
        lastP = p;
        const float x = std::max(-kPitchStepsLimit, std::min(p * kRatioSteps, kPitchStepsLimit));
        const int32_t whole = FloatMode::Truncate(x);
        const float f = x - static_cast<float>(whole);
        const int32_t at = std::clamp(whole, 0, kRatioLast);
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
