// Sifter's pins: the index enum and the table the module describes itself
// from. Standard headers only (through PinTable.h).
#pragma once

#include <cstdint>
#include <iterator>

#include "PinTable.h"

namespace sifter {

enum Pin : int32_t {
  kInput = 0,
  kPitch = 1,
  kGrainSize = 2,
  kGrainRate = 3,
  kPitchVar = 4,
  kGrainSizeVar = 5,
  kGrainRateVar = 6,
  kPhaseShift = 7,
  kOnOff = 8,
  kEnvelopeType = 9,
  kLatencyFactor = 10,
  kLatency = 11,
  kMaxBuffer = 12,
  kGrainPitch = 13,
  kOutput = 14,    // self-duplicating: its copies follow it
  kPinCount = 15,  // pins described
};

}  // namespace sifter

namespace pins {

namespace sifterscales {
// 1 V per octave, 5 V unchanged: semitones, 5 octaves each way.
inline constexpr PortScale kPitch{Unit::kSemitones, 0.5, 120.0, 1.0, -60.0f, 60.0f};
// 10 V: a speed change of the whole recorded speed; the whole interval.
inline constexpr PortScale kShare{Unit::kPercent, 0.0, 100.0, 1.0, 0.0f, 100.0f};
// 1 V per ms, up to 200 ms.
inline constexpr PortScale kGrainMs{Unit::kMilliseconds, 0.0, 10.0, 1.0, 0.0f, 200.0f};
}  // namespace sifterscales

// Each row names the fields it has; the others keep Row's defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline constexpr Row kSifterRows[] = {
    {.index = sifter::kInput,
     .name = "Input",
     .kind = Kind::kSignalIn,
     .defaultValue = "0",
     .flags = kFlagAudioInput,
     .unit = Unit::kVolts},
    {.index = sifter::kPitch,
     .name = "Pitch",
     .kind = Kind::kLevelIn,
     .defaultValue = "5",
     .unit = Unit::kVolts,
     .port = sifterscales::kPitch,
     .roles = kPitch},
    {.index = sifter::kGrainSize,
     .name = "Grain Size (ms)",
     .kind = Kind::kLevelIn,
     .defaultValue = "20",
     .extraText = "200,0,200,0",
     .unit = Unit::kMilliseconds,
     .port = sifterscales::kGrainMs},
    {.index = sifter::kGrainRate,
     .name = "Grain Rate (ms)",
     .kind = Kind::kLevelIn,
     .defaultValue = "20",
     .extraText = "200,0,200,0",
     .unit = Unit::kMilliseconds,
     .port = sifterscales::kGrainMs},
    {.index = sifter::kPitchVar,
     .name = "Pitch Var",
     .kind = Kind::kLevelIn,
     .defaultValue = "0",
     .unit = Unit::kVolts,
     .port = sifterscales::kShare},
    // 1 V per ms either way, up to 10 ms.
    {.index = sifter::kGrainSizeVar,
     .name = "Grain Size Var",
     .kind = Kind::kLevelIn,
     .defaultValue = "0",
     .unit = Unit::kVolts,
     .port = {Unit::kMilliseconds, 0.0, 10.0, 1.0, 0.0f, 10.0f}},
    {.index = sifter::kGrainRateVar,
     .name = "Grain Rate Var",
     .kind = Kind::kLevelIn,
     .defaultValue = "0",
     .unit = Unit::kVolts,
     .port = sifterscales::kShare},
    // 10 V is half a grain period.
    {.index = sifter::kPhaseShift,
     .name = "Phase Shift",
     .kind = Kind::kLevelIn,
     .defaultValue = "0",
     .unit = Unit::kVolts,
     .port = {Unit::kDegrees, 0.0, 180.0, 1.0, 0.0f, 180.0f}},
    {.index = sifter::kOnOff,
     .name = "Off/On",
     .kind = Kind::kList,
     .defaultValue = "0",
     .extraText = "off,on",
     .roles = kEnabled},
    {.index = sifter::kEnvelopeType,
     .name = "Envelope Type",
     .kind = Kind::kList,
     .defaultValue = "1",
     .extraText = "None, Sine, Rectified Sine, Triangle"},
    {.index = sifter::kLatencyFactor,
     .name = "Latency Factor",
     .kind = Kind::kList,
     .defaultValue = "0",
     .extraText = "range:0,8"},
    // 1 V per ms. The ring holds at most 10 s; the longest start distance the
    // ports allow (a 210 ms grain at 32 times the speed plus 8 grains of
    // allowance) is 8.4 s.
    {.index = sifter::kLatency,
     .name = "Latency (ms)",
     .kind = Kind::kLevelOut,
     .unit = Unit::kMilliseconds,
     .port = {Unit::kMilliseconds, 0.0, 1.0, 10.0, 0.0f, 10000.0f},
     .roles = kLatency},
    {.index = sifter::kMaxBuffer,
     .name = "Max Buffer (ms)",
     .kind = Kind::kFloatParameter,
     .defaultValue = "500",
     .unit = Unit::kMilliseconds,
     .port = {Unit::kMilliseconds, 0.0, 1.0, 1.0, 0.0f, 10000.0f},
     .roles = kSizesMemory | kHeld,
     .held = "Sifter's ring holds at most 10 s"},
    {.index = sifter::kGrainPitch,
     .name = "Grain Pitch",
     .kind = Kind::kListParameter,
     .defaultValue = "0",
     .extraText = "Fixed,Variable"},
    {.index = sifter::kOutput,
     .name = "Output",
     .kind = Kind::kSignalOut,
     .flags = kFlagSelfDuplicating | kFlag64,
     .unit = Unit::kVolts},
};
#pragma GCC diagnostic pop
static_assert(std::size(kSifterRows) == sifter::kPinCount);
static_assert(Numbered(kSifterRows), "row i describes pin i");

inline constexpr Table kSifter{"kestrow Sifter module", kSifterRows, std::size(kSifterRows)};

}  // namespace pins
