// Bad input survived: NaN, infinite, huge, tiny and denormal values on every
// audio input and parameter, points far outside 0 to 10 V, odd "Max Sample
// ms" values (also while followers play), and block sizes from 1 to 4096;
// the steady loop's long stretches against the frame loop, bit for bit.
// Every output frame stays finite, and the audio outputs no louder than the
// take: they only ever carry take samples, mixed with weights within 0 to 1.
// The asan build runs these.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "LoopcatchRig.h"
#include "LoopcatchSignals.h"

namespace loopcatch {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Block sizes that wander between 1 and 4096 frames.
class Sizes {
 public:
  int32_t Next() {
    state = state * 1103515245u + 12345u;
    const uint32_t r = (state >> 8) % 100;
    if (r < 10) return 1;
    if (r < 20) return 4096;
    return 1 + static_cast<int32_t>((state >> 12) % 700);
  }

 private:
  uint32_t state = 1;
};

void RunWandering(std::initializer_list<Rig*> rigs, int64_t frames, Sizes& sizes) {
  while (frames > 0) {
    int32_t n = sizes.Next();
    if (n > frames) n = static_cast<int32_t>(frames);
    for (Rig* rig : rigs) rig->Block(n);
    frames -= n;
  }
}

// A take of the square wave (0.25 at most), with the noise (0.5 at most) on
// "R Input" too when `stereo`.
void Take(Rig& rig, int64_t frames, bool stereo) {
  RecordTake(rig, frames, Square, 64, stereo ? Signal(Noise) : Signal());
}

// Every output frame of `rig` from `from` on is finite, and "L Output (mono)"
// and "R Output" are no louder than `loudest`.
::testing::AssertionResult Sane(Rig& rig, float loudest, int64_t from = 0) {
  for (int32_t pin : kOutputs) {
    const bool audio = pin == kPinOutputL || pin == kPinOutputR;
    for (int64_t j = from; j < rig.Frames(); ++j) {
      const float v = rig.Out(pin, j);
      if (!std::isfinite(v) || (audio && !(std::fabs(v) <= loudest))) {
        return ::testing::AssertionFailure() << "output " << pin << " frame " << j << ": " << v;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

constexpr float kDenormal = 1e-40f;

class LoopcatchRobustness : public ::testing::Test {
 protected:
  modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};
};

TEST_F(LoopcatchRobustness, BadValuesOnEveryAudioInputAndParameterInEveryMode) {
  const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 3e9f, -3e9f, 3e38f, 1e-30f, kDenormal, -kDenormal};
  std::vector<int32_t> pins(std::begin(kAudioInputs), std::end(kAudioInputs));
  pins.push_back(kPinReleaseMs);
  pins.push_back(kPinMaxSampleMs);
  Sizes sizes;
  for (bool stereo : {false, true}) {
    for (int32_t pin : pins) {
      const bool parameter = pin == kPinReleaseMs || pin == kPinMaxSampleMs;
      Rig rig(library, stereo, Blocks(4096));
      Take(rig, 6000, stereo);
      rig.Set(kPinGate, 1.0f);
      int32_t mode = 0;
      for (float value : bad) {
        rig.Enum(kPinLoop, mode % 3);
        rig.Enum(kPinCrossfadeMode, mode % 2);
        rig.Enum(kPinFindZeroX, (mode / 3) % 2);
        rig.Enum(kPinRecMode, (mode / 2) % 2);
        if (parameter) {
          rig.Float(pin, value);
          RunWandering({&rig}, 5000, sizes);
        } else {
          rig.Set(pin, value);
          RunWandering({&rig}, 3000, sizes);
          // Alternate the bad value with a streaming one on the same pin.
          rig.Feed(pin, [value](uint32_t t) { return t % 7 == 0 ? value : 0.3f; });
          RunWandering({&rig}, 2000, sizes);
        }
        ++mode;
      }
      // Anything recorded meanwhile came from silent or bad inputs.
      ASSERT_TRUE(Sane(rig, stereo ? 0.5f : 0.25f)) << "pin " << pin << (stereo ? " stereo" : "");
      // With the input sane again and a fresh take, playback is sane again.
      if (parameter) {
        rig.Float(pin, pin == kPinReleaseMs ? 5000.0f : 15000.0f);
      } else {
        rig.Set(pin, pin == kPinPitch ? 0.5f : pin == kPinEndPoint ? 1.0f : pin == kPinReadPos ? 0.5f : 0.0f);
      }
      rig.Set(kPinGate, 0.0f);
      rig.Enum(kPinLoop, 1);
      rig.Enum(kPinRecMode, 0);
      Take(rig, 6000, stereo);
      rig.Set(kPinGate, 1.0f);
      const int64_t g = rig.Frames();
      rig.Run(200);
      ASSERT_TRUE(Sane(rig, stereo ? 0.5f : 0.25f, g)) << "pin " << pin << (stereo ? " stereo" : "");
      bool sound = false;
      for (int64_t j = g; j < g + 200; ++j) sound = sound || rig.Out(kPinOutputL, j) != 0.0f;
      EXPECT_TRUE(sound) << "pin " << pin << (stereo ? " stereo" : "");
    }
  }
}

// NaN and infinite input samples are recorded as 0, replacing (one and two
// channels) or overdubbing; an overdub whose sum would pass the largest float
// leaves the frame as it was.
TEST_F(LoopcatchRobustness, NonFiniteInputSamplesAreRecordedAsZero) {
  for (float value : {kNaN, kInf, -kInf}) {
    for (bool stereo : {false, true}) {
      Rig rig(library, stereo, Blocks(4096));
      rig.Volts(kPinCrossfade, 0.0f);
      rig.Volts(kPinLoopPoint, 0.0f);
      auto left = [value](int64_t n) { return n % 7 == 3 ? value : Square(n); };
      auto right = [value](int64_t n) { return n % 5 == 1 ? value : Noise(n); };
      RecordTake(rig, 6000, left, 64, stereo ? Signal(right) : Signal());
      rig.Set(kPinGate, 1.0f);
      int64_t g = rig.Frames();
      rig.Run(3000);
      for (int64_t j = 0; j < 3000; ++j) {
        ASSERT_EQ(rig.Out(kPinOutputL, g + j), j % 7 == 3 ? 0.0f : Square(j)) << value << " " << j;
        if (stereo) {
          ASSERT_EQ(rig.Out(kPinOutputR, g + j), j % 5 == 1 ? 0.0f : Noise(j)) << value << " " << j;
        }
      }
      if (!stereo) continue;
      // Two overdub passes over frames 1 to 2000 (a restart plays frame 0
      // first): the first adds 3e38, the second would reach infinity.
      rig.Enum(kPinRecMode, 1);
      for (int pass = 0; pass < 2; ++pass) {
        rig.Set(kPinGate, 0.0f);
        rig.Run(1);
        rig.Set(kPinGate, 1.0f);
        rig.Run(1);
        const uint32_t first = rig.Clock();
        auto dub = [value, first](uint32_t t) { return (t - first) % 3 == 0 ? value : 3e38f; };
        rig.Feed(kPinInputL, dub);
        rig.Feed(kPinInputR, dub);
        rig.Set(kPinRecord, 1.0f);
        g = rig.Frames();
        rig.Run(2000);
        rig.Set(kPinRecord, 0.0f);
        rig.Set(kPinInputL, 0.0f);
        rig.Set(kPinInputR, 0.0f);
        rig.Run(1);
        for (int64_t i = 0; i < 2000; ++i) {
          const int64_t w = i + 1;
          const float l = w % 7 == 3 ? 0.0f : Square(w);
          const float r = w % 5 == 1 ? 0.0f : Noise(w);
          const bool added = i % 3 != 0;
          ASSERT_EQ(rig.Out(kPinOutputL, g + i), added ? l + 3e38f : l) << value << " " << pass;
          ASSERT_EQ(rig.Out(kPinOutputR, g + i), added ? r + 3e38f : r) << value << " " << pass;
        }
      }
      ASSERT_TRUE(Sane(rig, 3e38f + 0.5f));
    }
  }
}

TEST_F(LoopcatchRobustness, PointsFarOutsideTheRecordingStayInsideTheBuffer) {
  struct Points {
    float start, loop, end, readPos, crossfade;
  };
  const Points cases[] = {
      {-100.0f, 1e6f, 1000.0f, 0.5f, 0.2f}, {0.0f, 0.2f, 1e30f, 1e9f, 1e6f},
      {50.0f, 60.0f, 70.0f, -1e9f, -5.0f},  {1e30f, -1e30f, -1e30f, 2.0f, 1e30f},
      {0.0f, 2.0f, 1.5f, 1.2f, 0.9f},
  };
  Sizes sizes;
  for (int32_t mode = 0; mode < 3; ++mode) {
    for (const Points& p : cases) {
      for (int32_t absolute : {0, 1}) {
        // A take that fills its buffer exactly: reads past the end of the
        // recording would pass the allocation.
        Rig rig(library, true, Blocks(4096));
        rig.Float(kPinMaxSampleMs, 100.0f);  // 4410 frames
        rig.Enum(kPinLoop, mode);
        rig.Enum(kPinCrossfadeMode, absolute);
        Take(rig, 4411, true);
        rig.Set(kPinStartPoint, p.start);
        rig.Set(kPinLoopPoint, p.loop);
        rig.Set(kPinEndPoint, p.end);
        rig.Set(kPinReadPos, p.readPos);
        rig.Set(kPinCrossfade, p.crossfade);
        for (float pitch : {1.0f, -1.0f, 0.6f, -0.05f}) {
          rig.Set(kPinPitch, pitch);
          rig.Set(kPinGate, 1.0f);
          RunWandering({&rig}, 3000, sizes);
          rig.Set(kPinGate, 0.0f);
          rig.Run(1);
        }
        ASSERT_TRUE(Sane(rig, 0.5f)) << mode << " " << p.start << " " << absolute;
      }
    }
  }
}

TEST_F(LoopcatchRobustness, OddMaxSampleMsValuesWhileFollowersPlay) {
  const float sizesMs[] = {0.0f, -5.0f, 1e30f, kNaN, -kInf, 10.0f, 100000.0f, 45.0f, 15000.0f};
  Sizes sizes;
  Rig owner(library, true, Blocks(4096));
  Rig mono(library, false, Blocks(4096));
  Rig stereo(library, true, Blocks(4096));
  for (Rig* r : {&owner, &mono, &stereo}) r->Volts(kPinCrossfade, 1.0f);
  Take(owner, 8000, true);
  for (Rig* r : {&mono, &stereo}) r->Set(kPinGate, 1.0f);
  mono.Volts(kPinPitch, 7.0f);
  stereo.Volts(kPinPitch, -3.0f);
  owner.Set(kPinGate, 1.0f);
  // Each overdub frame adds at most 0.5 to one frame of the take.
  float loudest = 0.5f;
  int32_t step = 0;
  for (float ms : sizesMs) {
    owner.Float(kPinMaxSampleMs, ms);
    // Followers may get their own change later, or never.
    if (step % 2 == 0) mono.Float(kPinMaxSampleMs, ms);
    RunWandering({&owner, &mono, &stereo}, 3000, sizes);
    // Record over the running followers: a replacing take, then an overdub.
    owner.Enum(kPinRecMode, step % 2);
    owner.Feed(kPinInputL, [](uint32_t t) { return Square(t); });
    owner.Feed(kPinInputR, [](uint32_t t) { return Noise(t); });
    owner.Set(kPinRecord, 1.0f);
    RunWandering({&owner, &mono, &stereo}, 5000, sizes);
    if (step % 2 == 1) loudest += 0.5f * 5000;
    owner.Set(kPinRecord, 0.0f);
    RunWandering({&owner, &mono, &stereo}, 3000, sizes);
    ++step;
  }
  for (Rig* r : {&owner, &mono, &stereo}) ASSERT_TRUE(Sane(*r, loudest));
}

// A host rate of 0 Hz (or NaN) leaves no buffer capacity at all: a take is
// refused, nothing is written and nothing plays.
TEST_F(LoopcatchRobustness, WithoutBufferCapacityNothingIsRecorded) {
  for (float rate : {0.0f, kNaN, -44100.0f}) {
    modhost::InstanceSetup setup = Blocks(256);
    setup.sampleRate = rate;
    Rig rig(library, true, setup);
    Take(rig, 5000, true);
    rig.Set(kPinGate, 1.0f);
    rig.Run(5000);
    for (int32_t pin : {kPinOutputL, kPinOutputR, kPinSync, kPinSamplesOut}) {
      for (float v : rig.Out(pin)) ASSERT_EQ(v, 0.0f) << rate << " pin " << pin;
    }
  }
}

TEST_F(LoopcatchRobustness, TheLeadGoneBeforeItsFollowersOrNeverOpened) {
  auto lead = std::make_unique<Rig>(library, false, Blocks(256), false);
  Rig early(library, false, Blocks(256));  // opens before its lead
  lead->Open();
  Take(*lead, 5000, false);
  early.Set(kPinGate, 1.0f);
  lead->Set(kPinGate, 1.0f);
  Lockstep({lead.get(), &early}, 2000, 256);
  lead.reset();
  early.Run(10000);  // plays the take the lead left behind
  bool sound = false;
  for (int64_t j = early.Frames() - 1000; j < early.Frames(); ++j) {
    sound = sound || early.Out(kPinOutputL, j) != 0.0f;
  }
  EXPECT_TRUE(sound);
}

// Outputs do not depend on how the host cuts the stream into blocks while no
// control changes mid-block (gate and controls change only between blocks).
TEST_F(LoopcatchRobustness, BlockSizesFromOneTo4096GiveTheSameOutput) {
  // One instance at a time: a second one alive would follow the first.
  auto render = [this](int32_t fixed) {
    Rig rig(library, true, Blocks(4096));
    rig.Volts(kPinCrossfade, 3.0f);
    Take(rig, 9000, true);
    rig.Volts(kPinPitch, 5.5f);
    rig.Set(kPinGate, 1.0f);
    Sizes sizes;
    for (int i = 0; i < 40; ++i) {
      int32_t n = fixed > 0 ? fixed : sizes.Next();
      rig.Block(n);
    }
    std::vector<std::vector<float>> out;
    for (int32_t pin : {kPinOutputL, kPinOutputR, kPinSync, kPinReadPosOut}) out.push_back(rig.Out(pin));
    return out;
  };
  const auto reference = render(4096);
  for (int32_t fixed : {1, 0}) {
    const auto other = render(fixed);
    for (size_t pin = 0; pin < reference.size(); ++pin) {
      const size_t frames = std::min(reference[pin].size(), other[pin].size());
      ASSERT_GT(frames, 9128u + 30u);
      for (size_t j = 0; j < frames; ++j) {
        ASSERT_EQ(reference[pin][j], other[pin][j]) << fixed << " output " << pin << " " << j;
      }
    }
  }
}

// Where no control changes, the steady loop plays long stretches at once; it
// must give the frame loop's output bit for bit, at wraps, turns and stops
// on any frame of a block, fades entered mid-block and releases ending
// mid-stretch. The reference is the frame loop itself: a second instance
// whose "Pitch/Speed" alternates between two values of the same speed, so
// that every block runs the full loop (or, for speeds without such a twin,
// blocks of one frame). Short loop (start 9 V, loop 9.5 V, end 10 V of a
// 3000-frame take of distinct values), 10 ms release; the gate is held for
// 20000 frames, falls mid-block for 2000 (less than the sleep countdown)
// and rises again at a block start.
TEST_F(LoopcatchRobustness, TheSteadyLoopPlaysAsTheFrameLoopAtSeamsEdgesAndTheRelease) {
  struct Case {
    const char* name;
    bool stereo;
    int32_t loop;
    int32_t crossfadeMode;
    float crossfade;  // host scale; 40 frames in Absolute mode
    float pitch;
    float twin;  // the same speed as `pitch`, or 0: compare with blocks of one frame
  };
  const Case cases[] = {
      {"on, relative fade, 1.0", true, 1, 0, 0.2f, 0.5f, 1.5f},
      {"on, 40-frame fade, 1.0", false, 1, 1, 40.0f, 0.5f, 2.0f},
      {"on, 40-frame fade, -1.0", true, 1, 1, 40.0f, -0.5f, -1.5f},
      {"on, relative fade, 1/32", true, 1, 0, 0.2f, 1e-30f, 2e-30f},
      {"on, 40-frame fade, -1/32", false, 1, 1, 40.0f, -1e-30f, -2e-30f},
      {"on, relative fade, 2.000176", true, 1, 0, 0.2f, 0.6f, 0.0f},
      {"on, relative fade, -0.616", false, 1, 0, 0.3f, -0.43f, 0.0f},
      {"alternating, 1.0", true, 2, 0, 0.2f, 0.5f, 1.5f},
      {"alternating, -1/32", false, 2, 0, 0.2f, -1e-30f, -2e-30f},
      {"alternating, 2.000176", true, 2, 0, 0.2f, 0.6f, 0.0f},
      {"off, 1.0", true, 0, 0, 0.2f, 0.5f, 1.5f},
      {"off, -1.0", false, 0, 0, 0.2f, -0.5f, -1.5f},
  };
  auto render = [this](const Case& c, bool reference) {
    Rig rig(library, c.stereo, Blocks(4096));
    rig.Float(kPinReleaseMs, 10.0f);
    rig.Enum(kPinLoop, c.loop);
    rig.Enum(kPinCrossfadeMode, c.crossfadeMode);
    rig.Set(kPinCrossfade, c.crossfade);
    rig.Volts(kPinStartPoint, 9.0f);
    rig.Volts(kPinLoopPoint, 9.5f);
    RecordTake(rig, 3000, Noise, 64, c.stereo ? Signal([](int64_t n) { return Noise(n + 777); }) : Signal());
    const float pitch = c.pitch;
    const float twin = c.twin;
    if (reference && twin != 0.0f) {
      rig.Feed(kPinPitch, [pitch, twin](uint32_t t) { return t % 2 == 0 ? pitch : twin; });
    } else {
      rig.Set(kPinPitch, pitch);
    }
    Sizes sizes;
    auto run = [&](int64_t frames) {
      if (reference && twin == 0.0f) {
        rig.Run(frames, 1);
      } else {
        RunWandering({&rig}, frames, sizes);
      }
    };
    rig.Set(kPinGate, 1.0f);
    run(20000);
    const uint32_t fall = rig.Clock() + 333;
    rig.Feed(kPinGate, [fall](uint32_t t) { return t < fall ? 1.0f : 0.0f; });
    run(2000);
    rig.Set(kPinGate, 1.0f);
    run(20000);
    std::vector<std::vector<float>> out;
    for (int32_t pin : {kPinOutputL, kPinOutputR, kPinSync, kPinReadPosOut}) out.push_back(rig.Out(pin));
    return out;
  };
  for (const Case& c : cases) {
    const auto steady = render(c, false);
    const auto frameLoop = render(c, true);
    for (size_t pin = 0; pin < steady.size(); ++pin) {
      ASSERT_EQ(steady[pin].size(), frameLoop[pin].size());
      for (size_t j = 0; j < steady[pin].size(); ++j) {
        ASSERT_EQ(std::bit_cast<uint32_t>(steady[pin][j]), std::bit_cast<uint32_t>(frameLoop[pin][j]))
            << c.name << ": output " << pin << " frame " << j;
      }
    }
  }
}

}  // namespace
}  // namespace loopcatch
