// Sifter.sep through the host layer with bad input: hostile values on every
// pin and in the input, the host's float mode, and hosts that report fewer
// pins than the module describes.
#include <gtest/gtest.h>

#include <xmmintrin.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "HostAbi.h"
#include "ModuleLibrary.h"
#include "SifterRig.h"
#include "TestPaths.h"

namespace sifter {
namespace {

// Every Output sample is finite and no louder than `loudest`, the largest
// magnitude among the finite input samples the ring can hold (a grain sample
// is an enveloped interpolation of two of them; the tolerance covers the
// rounding of that interpolation), and every latency sample is finite.
void ExpectBounded(const Take& take, double loudest, const std::string& label) {
  const double limit = loudest * (1.0 + 1e-6);
  for (size_t o = 0; o < take.outputs.size(); ++o) {
    for (size_t t = 0; t < take.outputs[o].size(); ++t) {
      const float v = take.outputs[o][t];
      ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= limit)
          << label << ": output " << o << " frame " << t << " is " << v << ", loudest input " << loudest;
    }
  }
  for (size_t t = 0; t < take.latency.size(); ++t) {
    ASSERT_TRUE(std::isfinite(take.latency[t])) << label << ": latency frame " << t;
  }
}

// Every input pin streams a cycle of hostile values, each pin at its own
// phase, through 64 Output pins in both modes.
TEST(SifterSurvives, HostileStreamsOnEveryInput) {
  const float hostile[] = {0.0f, -1.0f, 1e30f, -1e30f, kNaN, kInf,   -kInf, 1e-30f,
                           2.0f, 0.5f,  20.0f, -20.0f, 1e9f, 3e-39f, 5.0f,  -0.001f};
  constexpr int64_t kCycle = sizeof(hostile) / sizeof(hostile[0]);
  for (int32_t mode : {0, 1}) {
    SifterRig rig(64, 128);
    rig.Steady();
    rig.Host().SetEnum(kGrainPitch, mode);
    rig.Host().SetEnum(kLatencyFactor, 8);
    for (int32_t pin = kInput; pin <= kPhaseShift; ++pin) {
      rig.StreamPin(pin, [&hostile, pin](int64_t t) { return hostile[(t / (pin + 3) + pin) % kCycle]; });
    }
    Take take;
    rig.Render(128 * 40, take);
    for (float maxBuffer : {0.0f, -5.0f, 1e30f, kNaN, 10.0f}) {
      rig.Host().SetFloat(kMaxBuffer, maxBuffer);
      rig.Render(128 * 5, take);
    }
    EXPECT_EQ(take.outputs.size(), 64u);
    ExpectBounded(take, 1e30, "mode " + std::to_string(mode));
  }
}

TEST(SifterSurvives, ExtremeSteadySettings) {
  struct Setting {
    float size, rate, pitch, sizeVar, rateVar, pitchVar, phase;
  };
  const Setting settings[] = {
      {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
      {-3.0f, -3.0f, -4.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {1e30f, 1e30f, 40.0f, 1e30f, 1e30f, 1e30f, 1e30f},
      {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
      {2000.0f, 0.001f, 1.0f, 2000.0f, 1.0f, 5.0f, -1.0f},
      {5e6f, 5e6f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f},      // a period beyond 2^31 frames
      {4.8e6f, 4.8e6f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f},  // intervals just below 2^31
      {0.5f, 2.0f, 0.5f, 1.0f, -1.0f, -1.0f, 0.3f},
  };
  for (const Setting& s : settings) {
    for (int32_t mode : {0, 1}) {
      SifterRig rig(4, 256);
      rig.Steady();
      rig.Host().SetEnum(kGrainPitch, mode);
      rig.Host().SetEnum(kLatencyFactor, 8);
      rig.Host().SetEnum(kEnvelopeType, 3);
      rig.Host().SetAudio(kGrainSize, s.size);
      rig.Host().SetAudio(kGrainRate, s.rate);
      rig.Host().SetAudio(kPitch, s.pitch);
      rig.Host().SetAudio(kGrainSizeVar, s.sizeVar);
      rig.Host().SetAudio(kGrainRateVar, s.rateVar);
      rig.Host().SetAudio(kPitchVar, s.pitchVar);
      rig.Host().SetAudio(kPhaseShift, s.phase);
      Take take;
      rig.Render(256 * 20, take);
      EXPECT_EQ(take.latency.size(), 256u * 20);
      // The input is the rig's noise, within ±0.5.
      ExpectBounded(take, 0.5, "pitch " + std::to_string(s.pitch) + " mode " + std::to_string(mode));
    }
  }
}

TEST(SifterSurvives, VariationKeepsSamplesWithinTheInputRange) {
  // Whatever the random sizes, intervals and speeds, a sample is an
  // enveloped interpolation of two neighbouring recorded samples (|x| <= 0.5),
  // also where a grain reads backwards across slot 0.
  SifterRig rig(4, 512);
  rig.Steady();
  rig.Host().SetEnum(kEnvelopeType, 2);
  rig.Host().SetAudio(kGrainSize, 5.0f);
  rig.Host().SetAudio(kGrainRate, 1.0f);
  rig.Host().SetAudio(kPitchVar, 0.8f);
  rig.Host().SetAudio(kGrainSizeVar, 4.0f);
  rig.Host().SetAudio(kGrainRateVar, 1.0f);
  rig.StreamPin(kPitch, [](int64_t t) { return 0.3f + 0.4f * static_cast<float>(t % 5000) / 5000.0f; });
  Take take;
  rig.Render(44100, take);
  size_t sounding = 0;
  for (const std::vector<float>& out : take.outputs) {
    for (float v : out) {
      ASSERT_TRUE(std::fabs(v) <= 0.5f) << v;
      if (v != 0.0f) ++sounding;
    }
  }
  EXPECT_GT(sounding, 44100u);
}

// One hostile value on one pin, all else steady: every Output sample stays
// finite and within the loudest finite input. Input cases alternate the value
// and its negation with noise, so that huge opposite samples are neighbours.
struct HostileCase {
  int32_t pin;
  float value;
};

std::vector<HostileCase> HostileCases() {
  const float values[] = {3e8f,   -3e8f, 3.4e38f, -3.4e38f, 5e7f,   -5e7f,
                          1e-30f, kNaN,  kInf,    -kInf,    1e-39f, -3e-39f};
  std::vector<HostileCase> cases;
  for (int32_t pin = kInput; pin <= kPhaseShift; ++pin) {
    for (float v : values) cases.push_back({pin, v});
  }
  for (float v : {kNaN, kInf, -kInf, 3.4e38f, -3.4e38f, 1e-39f}) cases.push_back({kMaxBuffer, v});
  for (int32_t pin : {int32_t{kOnOff}, int32_t{kEnvelopeType}, int32_t{kLatencyFactor}}) {
    for (float v : {32767.0f, -32768.0f, 2.0f}) cases.push_back({pin, v});
  }
  return cases;
}

TEST(SifterSurvives, HostileValueOnAnyPinKeepsTheOutputWithinTheInput) {
  const int32_t blocks[] = {1, 37, 64, 4096};
  const std::vector<HostileCase> cases = HostileCases();
  for (size_t n = 0; n < cases.size(); ++n) {
    const HostileCase c = cases[n];
    for (int32_t mode : {0, 1}) {
      const int32_t block = blocks[(n + static_cast<size_t>(mode)) % 4];
      SifterRig rig(2, block);
      rig.Steady();
      rig.Host().SetEnum(kGrainPitch, mode);
      rig.Host().SetEnum(kEnvelopeType, static_cast<int32_t>(n % 4));
      rig.Host().SetEnum(kLatencyFactor, 1);
      rig.Host().SetAudio(kPitch, 0.55f);
      double loudest = 0.5;
      if (c.pin == kInput) {
        const float v = c.value;
        rig.StreamPin(kInput, [v](int64_t t) { return t % 3 == 0 ? Noise(t) : t % 3 == 1 ? v : -v; });
        if (std::isfinite(v)) loudest = std::max(loudest, static_cast<double>(std::fabs(v)));
      } else if (c.pin == kMaxBuffer) {
        rig.Host().SetFloat(c.pin, c.value);
      } else if (c.pin >= kOnOff) {
        rig.Host().SetEnum(c.pin, static_cast<int32_t>(c.value));
      } else {
        rig.Host().SetAudio(c.pin, c.value);
      }
      Take take;
      rig.Render(12288, take);
      ExpectBounded(take, loudest,
                    "pin " + std::to_string(c.pin) + " value " + std::to_string(c.value) + " mode " +
                        std::to_string(mode) + " block " + std::to_string(block));
    }
  }
}

TEST(SifterSurvives, NonFiniteInputIsRecordedAsSilence) {
  // A NaN and an infinity recorded at frames 0 and 1 would come back 882
  // frames later; recorded as 0.0 they give the delayed input with silence
  // in their place.
  SifterRig rig(1, 64);
  rig.Steady();
  rig.StreamPin(kInput, [](int64_t t) { return t == 0 ? kNaN : t == 1 ? -kInf : Noise(t); });
  Take take;
  rig.Render(882 * 3, take);
  for (int64_t t = 0; t < 882 * 3; ++t) {
    const float expected = t == 882 || t == 883 ? 0.0f : Delayed(t, 882);
    ASSERT_EQ(take.outputs[0][t], expected) << t;
  }
}

TEST(SifterSurvives, NonFinitePitchPlaysAtTheLowestSpeed) {
  // NaN, like any Pitch below the range, gives the table's first ratio, 1/32:
  // back = 882.5 / 32 → 27 frames.
  for (float pitch : {kNaN, -kInf, -3e8f}) {
    SifterRig rig(1, 64);
    rig.Steady();
    rig.Host().SetAudio(kPitch, pitch);
    Take take;
    rig.Render(882 * 2, take);
    EXPECT_NEAR(take.latency.back(), LatencyUnits(27), 1e-6) << pitch;
  }
  // Above the range: 32 at and beyond 2^24 table steps (back = 882.5 × 32 → 28240).
  for (float pitch : {kInf, 3e8f, 3.4e38f}) {
    SifterRig rig(1, 64);
    rig.Steady();
    rig.Host().SetAudio(kPitch, pitch);
    Take take;
    rig.Render(882 * 2, take);
    EXPECT_NEAR(take.latency.back(), LatencyUnits(28240), 1e-4) << pitch;
  }
}

// The caller's floating-point control state (here a rounding mode other than
// to nearest) leaves no trace in the output.
TEST(SifterFloatMode, TheHostsRoundingModeChangesNoOutputBit) {
  auto run = [](uint32_t hostMode) {
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr(hostMode);
    SifterRig rig(2, 100);
    rig.Steady();
    rig.Host().SetEnum(kEnvelopeType, 1);
    rig.Host().SetEnum(kGrainPitch, 1);
    rig.Host().SetEnum(kLatencyFactor, 1);
    // Pitch values exact in every rounding mode: 3/8 plus multiples of 2^-16.
    rig.StreamPin(kPitch, [](int64_t t) { return 0.375f + static_cast<float>(t % 3000) / 65536.0f; });
    Take take;
    rig.Render(6000, take);
    _mm_setcsr(saved);
    return take;
  };
  // Every exception masked; to nearest, then down, up and toward zero.
  const Take nearest = run(0x1F80u);
  for (uint32_t mode : {0x3F80u, 0x5F80u, 0x7F80u}) {
    const Take other = run(mode);
    for (size_t o = 0; o < 2; ++o) {
      for (size_t t = 0; t < 6000; ++t) {
        ASSERT_EQ(other.outputs[o][t], nearest.outputs[o][t])
            << std::hex << mode << std::dec << " output " << o << " frame " << t;
      }
    }
    EXPECT_EQ(other.latency, nearest.latency);
  }
}

// A host of its own that reports fewer pins than Sifter describes: the
// Instance of the host layer always reports every described pin.
class ShortHost {
 public:
  explicit ShortHost(int32_t reported) : pinCount(reported), buffers(15) {
    for (std::vector<float>& b : buffers) b.assign(kBlock, 0.0f);
    current = this;
  }
  ~ShortHost() { current = nullptr; }

  static constexpr int32_t kBlock = 64;

  void Run() {
    modhost::ModuleLibrary library(testpaths::Built("Sifter.sep"));
    void* record = library.Main()(&ShortHost::Callback);
    ASSERT_NE(record, nullptr);
    modhost::DispatchFn dispatch;
    modhost::ProcessFn process;
    std::memcpy(&dispatch, static_cast<char*>(record) + modhost::RecordLayout::kDispatcher, sizeof(dispatch));
    std::memcpy(&process, static_cast<char*>(record) + modhost::RecordLayout::kProcess, sizeof(process));
    // The host writes every audio pin's buffer address where the module asked.
    for (int32_t i = 0; i < 15; ++i) {
      modhost::PinInfoRecord info{};
      ASSERT_EQ(dispatch(record, modhost::kGetPinInfo, i, 0, &info, 0.0f), 1);
      if (info.datatype == modhost::kAudio && info.variable != nullptr) {
        float* address = buffers[static_cast<size_t>(i)].data();
        std::memcpy(info.variable, &address, sizeof(address));
      }
    }
    dispatch(record, modhost::kSetSampleRate, 0, 0, nullptr, kRate);
    dispatch(record, modhost::kSetBlockSize, 0, kBlock, nullptr, 0.0f);
    dispatch(record, modhost::kOpen, 0, 0, nullptr, 0.0f);
    float maxBuffer = 500.0f;
    int32_t maxBufferBits;
    std::memcpy(&maxBufferBits, &maxBuffer, sizeof(maxBufferBits));
    Queue(dispatch, record, kInput, modhost::kStreaming, 0);
    Queue(dispatch, record, kOnOff, modhost::kStep, 1);
    Queue(dispatch, record, kGrainSize, modhost::kStep, 0);
    Queue(dispatch, record, kGrainRate, modhost::kStep, 0);
    Queue(dispatch, record, kMaxBuffer, modhost::kStep, maxBufferBits);
    for (float& v : buffers[kGrainSize]) v = 2.0f;
    for (float& v : buffers[kGrainRate]) v = 2.0f;
    for (float& v : buffers[kPitch]) v = 0.5f;
    for (float& v : buffers[kLatency]) v = -1.0f;
    for (int block = 0; block < 40; ++block) {
      for (int32_t i = 0; i < kBlock; ++i) buffers[kInput][static_cast<size_t>(i)] = Noise(clock + i);
      process(record, 0, kBlock);
      clock += kBlock;
    }
    dispatch(record, modhost::kClose, 0, 0, nullptr, 0.0f);
  }

  const std::vector<float>& Buffer(int32_t pin) const { return buffers[static_cast<size_t>(pin)]; }
  int32_t Announcements() const { return announcements; }

 private:
  void Queue(modhost::DispatchFn dispatch, void* record, int32_t pin, int32_t status, int32_t value) {
    modhost::EventRecord e{};
    e.time_stamp = 0;
    e.kind = modhost::kPinChange;
    e.value1 = status;
    e.value2 = value;
    e.pointer = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
    dispatch(record, modhost::kQueueEvent, 0, 0, &e, 0.0f);
  }

  static intptr_t Callback(void*, int32_t opcode, int32_t index, int32_t, void*, float) {
    ShortHost* self = current;
    switch (opcode) {
      case modhost::kGetSampleClock:
        return self->clock;
      case modhost::kGetPinCount:
        return self->pinCount;
      case modhost::kGetPinBuffer:
        return index >= 0 && index < 15
                   ? reinterpret_cast<intptr_t>(self->buffers[static_cast<size_t>(index)].data())
                   : 0;
      case modhost::kSetPinStatus:
        if (index >= self->pinCount) ADD_FAILURE() << "status for unreported pin " << index;
        ++self->announcements;
        return 0;
      default:
        return 0;
    }
  }

  static ShortHost* current;
  int32_t pinCount;
  std::vector<std::vector<float>> buffers;
  uint32_t clock = 0;
  int32_t announcements = 0;
};

ShortHost* ShortHost::current = nullptr;

TEST(SifterSurvives, HostWithoutAnOutputPinRecordsAndStartsNoGrain) {
  ShortHost host(14);
  host.Run();
  // The clock runs and the latency is written, but no grain ever starts.
  for (float v : host.Buffer(kLatency)) EXPECT_EQ(v, 0.0f);
  EXPECT_GT(host.Announcements(), 0);
}

TEST(SifterSurvives, HostReportingFewPinsAddressesOnlyThose) {
  for (int32_t count : {11, 9, 3, 0}) {
    ShortHost host(count);
    host.Run();
    if (count <= kLatency) {
      for (float v : host.Buffer(kLatency)) {
        EXPECT_TRUE(v == -1.0f || v == 0.0f) << count;
      }
    }
  }
}

}  // namespace
}  // namespace sifter
