// Fixed Loopcatch scenarios, rendered through the host layer; every output
// frame of every scenario goes to the file named by the one argument as raw
// 32-bit floats, little-endian. All builds must write the same bytes. The
// inputs use integer arithmetic and plain float steps only, so they are the
// same in every build too.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "LoopcatchRig.h"
#include "LoopcatchSignals.h"

namespace loopcatch {
namespace {

// A triangle of period 200 frames, -0.4 .. 0.4.
float Triangle(int64_t n) {
  const int64_t p = n % 200;
  return (p < 100 ? static_cast<float>(p) : static_cast<float>(200 - p)) * 0.008f - 0.4f;
}

void Write(std::FILE* out, std::initializer_list<Rig*> rigs) {
  for (Rig* rig : rigs) {
    for (int32_t pin : kOutputs) {
      const std::vector<float>& v = rig->Out(pin);
      std::fwrite(v.data(), sizeof(float), v.size(), out);
    }
  }
}

// AutoRec take of a triangle, then playback with a moving pitch in each loop
// mode and crossfade mode, block sizes varying.
void MovingPitch(modhost::ModuleLibrary& library, std::FILE* out) {
  Rig rig(library, false, Blocks(512));
  rig.Enum(kPinAutoRec, 1);
  rig.Enum(kPinAutoRecSensitivity, 4);
  rig.Enum(kPinAutoRecDelay, 1);
  rig.Run(256);
  const uint32_t first = rig.Clock() + 300;
  rig.Feed(kPinInputL,
           [first](uint32_t t) { return t >= first && t < first + 30000 ? Triangle(t - first) : 0.0f; });
  rig.Set(kPinRecord, 1.0f);
  rig.Run(40000);
  rig.Set(kPinRecord, 0.0f);
  rig.Run(256);
  int32_t block = 17;
  for (int32_t mode = 0; mode < 3; ++mode) {
    for (int32_t xfMode = 0; xfMode < 2; ++xfMode) {
      rig.Enum(kPinLoop, mode);
      rig.Enum(kPinCrossfadeMode, xfMode);
      rig.Volts(kPinCrossfade, xfMode == 0 ? 2.5f : 9.0f);
      rig.Volts(kPinLoopPoint, 3.0f);
      rig.Volts(kPinEndPoint, 8.5f);
      const uint32_t from = rig.Clock();
      rig.Feed(kPinPitch, [from](uint32_t t) {
        const float ramp = static_cast<float>((t - from) % 4000) * 0.0001f;
        return (t - from) / 4000 % 2 == 0 ? 0.45f + ramp : -0.45f - ramp;
      });
      rig.Set(kPinGate, 1.0f);
      rig.Run(20000, block);
      rig.Set(kPinGate, 0.0f);
      rig.Run(600, block);
      block = block * 3 % 509 + 1;
    }
  }
  Write(out, {&rig});
}

// A stereo take, then overdubs while the loop plays, with moving points.
void StereoOverdub(modhost::ModuleLibrary& library, std::FILE* out) {
  Rig rig(library, true, Blocks(128));
  rig.Enum(kPinAutoRec, 0);
  rig.Volts(kPinCrossfade, 1.0f);
  rig.Run(128);
  rig.Feed(kPinInputL, [](uint32_t t) { return Square(t); });
  rig.Feed(kPinInputR, [](uint32_t t) { return Triangle(t); });
  rig.Set(kPinRecord, 1.0f);
  rig.Run(12000);
  rig.Set(kPinRecord, 0.0f);
  rig.Enum(kPinRecMode, 1);
  rig.Set(kPinGate, 1.0f);
  rig.Run(3000);
  rig.Feed(kPinInputL, [](uint32_t t) { return Noise(t) * 0.25f; });
  rig.Set(kPinRecord, 1.0f);
  rig.Run(5000);
  rig.Set(kPinRecord, 0.0f);
  rig.Feed(kPinStartPoint, [](uint32_t t) { return static_cast<float>(t % 1000) * 0.00005f; });
  rig.Volts(kPinPitch, 6.3f);
  rig.Run(9000);
  rig.Enum(kPinFindZeroX, 1);
  rig.Volts(kPinLoopPoint, 4.0f);
  rig.Run(6000);
  Write(out, {&rig});
}

// An owner and a follower with its own gate, pitch and points.
void Follower(modhost::ModuleLibrary& library, std::FILE* out) {
  Rig owner(library, false, Blocks(64));
  Rig follower(library, true, Blocks(64));
  owner.Enum(kPinAutoRec, 0);
  Lockstep({&owner, &follower}, 64);
  owner.Feed(kPinInputL, [](uint32_t t) { return Triangle(t * 3); });
  owner.Set(kPinRecord, 1.0f);
  Lockstep({&owner, &follower}, 10000);
  owner.Set(kPinRecord, 0.0f);
  owner.Set(kPinGate, 1.0f);
  follower.Set(kPinGate, 1.0f);
  follower.Volts(kPinPitch, 4.0f);
  follower.Enum(kPinLoop, 2);
  follower.Volts(kPinCrossfade, 0.5f);
  Lockstep({&owner, &follower}, 8000);
  follower.Feed(kPinGate, [](uint32_t t) { return t % 3000 < 2000 ? 1.0f : 0.0f; });
  follower.Float(kPinReleaseMs, 5.0f);
  Lockstep({&owner, &follower}, 12000);
  Write(out, {&owner, &follower});
}

}  // namespace
}  // namespace loopcatch

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.raw\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  {
    modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};
    loopcatch::MovingPitch(library, out);
  }
  {
    modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};
    loopcatch::StereoOverdub(library, out);
  }
  {
    modhost::ModuleLibrary library{testpaths::Built("Loopcatch.sep")};
    loopcatch::Follower(library, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
