#include "GrainModule.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <new>

#include "../dsp/FloatMode.h"
#include "../se_sdk/PinRow.h"
#include "GrainRandom.h"
#include "GrainUnits.h"
#include "SifterPins.h"

namespace {

// The ring never holds more than this many seconds of audio.
constexpr int32_t kMaxRingSeconds = 10;
// Largest sample count a ring is sized for, whatever the sample rate: keeps
// the power of two below 2^29 entries.
constexpr int64_t kMaxRingRequest = (int64_t{1} << 28) - 1;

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

// Puts pin `P`'s variable in its slot, of a type that holds the table's kind
// for it.
template <int32_t P, typename T>
void Bind(void* (&slots)[sifter::kPinCount], T* variable) {
  static_assert(HoldsPin<T>(pins::kSifterRows[P].kind), "the variable holds what the pin's kind carries");
  slots[P] = variable;
}

}  // namespace

GrainModule::GrainModule(HostCallback callback) : SEModule_base(callback) {}

GrainModule::~GrainModule() {
  delete[] ring;
  delete[] outputBuffers;
  delete[] ratioTable;
}

// [owner] Before the instance opens.
bool GrainModule::GetModuleInfo(ModuleInfo* info) {
  info->name = "Sifter";
  info->uniqueId = pins::kSifter.uniqueId;
  info->about = kAbout;
  return true;
}

// [owner] Before the instance opens; the frame binds the pins from the same
// answers. Output and its copies are bound by the frame (self-duplicating).
bool GrainModule::GetPinInfo(int32_t index, PinInfo* info) {
  if (static_cast<uint32_t>(index) >= sifter::kPinCount) return false;
  void* variables[sifter::kPinCount] = {};
  Bind<sifter::kInput>(variables, &input);
  Bind<sifter::kPitch>(variables, &pitch);
  Bind<sifter::kGrainSize>(variables, &grainSize);
  Bind<sifter::kGrainRate>(variables, &grainRate);
  Bind<sifter::kPitchVar>(variables, &pitchVar);
  Bind<sifter::kGrainSizeVar>(variables, &grainSizeVar);
  Bind<sifter::kGrainRateVar>(variables, &grainRateVar);
  Bind<sifter::kPhaseShift>(variables, &phaseShift);
  Bind<sifter::kOnOff>(variables, &onOff);
  Bind<sifter::kEnvelopeType>(variables, &envelopeType);
  Bind<sifter::kLatencyFactor>(variables, &latencyFactor);
  Bind<sifter::kLatency>(variables, &latencyOut);
  Bind<sifter::kMaxBuffer>(variables, &maxBufferMs);
  Bind<sifter::kGrainPitch>(variables, &grainPitch);
  WritePinRow(pins::kSifterRows[index], variables[index], info);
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

  ResizeRing();
  GrainRandom::Seed(static_cast<uint32_t>(std::time(nullptr)));

  ratioTable = new (std::nothrow) float[sifter::kRatioEntries];
  if (ratioTable != nullptr) {
    for (int32_t i = 0; i < sifter::kRatioEntries; ++i) {
      ratioTable[i] = static_cast<float>(std::pow(2.0, static_cast<double>(i) / 64.0 - 5.0));
    }
  }
  cloud.Open(SampleRate(), numOutputs, ratioTable);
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
