// One row per pin of a module: what the module describes to its host (name,
// kind, default, list items or range text, flags) and what hosts of it need
// to know beyond that (the unit users write values in, the range and scale a
// plug-in port shows, and the pin's roles). Standard headers only: the
// modules, the host layer, the LV2 forms and the tests all read it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pins {

// The module contract's numbers for a pin's direction, datatype and flags
// (se_sdk/PinRow.h checks them against the frame's own).
inline constexpr int32_t kDirectionIn = 0;
inline constexpr int32_t kDirectionOut = 1;
inline constexpr int32_t kDirectionParameter = 3;
inline constexpr int32_t kDatatypeList = 0;
inline constexpr int32_t kDatatypeText = 1;
inline constexpr int32_t kDatatypeAudio = 5;
inline constexpr int32_t kDatatypeFloat = 6;
inline constexpr int32_t kFlagSelfDuplicating = 8;
inline constexpr int32_t kFlagFileName = 16;
inline constexpr int32_t kFlag64 = 64;
inline constexpr int32_t kFlagAudioInput = 512;

enum class Kind : uint8_t {
  kSignalIn,        // audio streamed in
  kSignalOut,       // audio streamed out
  kLevelIn,         // an audio pin read as a control voltage (1.0 is 10 V)
  kLevelOut,        // an audio pin written as a control voltage or pulse
  kList,            // an input list: the items are the extra text
  kListParameter,   // a list set before the audio runs
  kFloatParameter,  // a number set before the audio runs
  kFile,            // a text pin naming a file (flag kFlagFileName)
};

// The unit of a value: users write the pin's own in, plug-in ports show
// theirs.
enum class Unit : uint8_t { kNone, kVolts, kSemitones, kPercent, kMilliseconds, kSeconds, kDegrees };

// What a pin is for, beyond its kind.
enum Role : uint32_t {
  kLeft = 1u << 0,         // a stereo pair's left channel
  kRight = 1u << 1,        // a stereo pair's right channel (a mono form leaves it out or mirrors left)
  kGate = 1u << 2,         // on/off level that plays; MIDI notes hold it on
  kRecord = 1u << 3,       // on/off level that records a take
  kSave = 1u << 4,         // Off/On list: writes the take to the file at each change to On
  kReload = 1u << 5,       // Off/On list: loads the file again at each change to On
  kPitch = 1u << 6,        // 1 V per octave level; MIDI notes add to it
  kReversible = 1u << 7,   // negative levels play backwards: plug-ins add a Reverse toggle
  kSizesMemory = 1u << 8,  // parameter that sizes the module's memory: applied at activation
  kLatency = 1u << 9,      // output: the delay between input and output, in ms
  kEnabled = 1u << 10,     // Off/On list that silences the module: a host's bypass switch
  kPeak = 1u << 11,        // output of one-frame pulses: a block shows its highest value
  kBeats = 1u << 12,       // list counted in beats of the host's tempo
  kFrames = 1u << 13,      // output of frame counts / 10000 (positions and lengths)
  kHeld = 1u << 14,        // parameter the module holds to the range's maximum
};

// How a plug-in port shows a pin. Inputs: pin level = offset + port value /
// divisor; outputs: port value = pin level x factor (per frame of the
// session's rate for kFrames). Unit kNone with a level: volts over the pin's
// own range text.
struct PortScale {
  Unit unit = Unit::kNone;
  double offset = 0.0;
  double divisor = 1.0;
  double factor = 1.0;
  float minimum = 0.0f;
  float maximum = 0.0f;
};

struct Row {
  int32_t index = 0;
  const char* name = nullptr;
  Kind kind = Kind::kSignalIn;
  const char* defaultValue = nullptr;  // null: not described
  const char* extraText = nullptr;     // list items, range text or file extension; null: not described
  int32_t flags = 0;                   // 0: not described
  Unit unit = Unit::kNone;             // what users write: volts, ms (1 V per ms on a level) or list rows
  PortScale port;
  uint32_t roles = 0;
  const char* portName = nullptr;          // the port's name where it is not the pin's
  const char* const* rowLabels = nullptr;  // a range list's rows as a port lists them, null-ended
  const char* held = nullptr;              // kHeld: why the module holds the value
  bool Has(Role role) const { return (roles & role) != 0; }
};

// The direction and datatype a kind describes. Lists and floats set before
// the audio runs are parameters.
constexpr int32_t Direction(Kind kind) {
  switch (kind) {
    case Kind::kSignalOut:
    case Kind::kLevelOut:
      return kDirectionOut;
    case Kind::kListParameter:
    case Kind::kFloatParameter:
      return kDirectionParameter;
    default:
      return kDirectionIn;
  }
}

constexpr int32_t Datatype(Kind kind) {
  switch (kind) {
    case Kind::kList:
    case Kind::kListParameter:
      return kDatatypeList;
    case Kind::kFile:
      return kDatatypeText;
    case Kind::kFloatParameter:
      return kDatatypeFloat;
    default:
      return kDatatypeAudio;
  }
}

// A module's pins, found by the unique id it describes itself with.
struct Table {
  const char* uniqueId;
  const Row* rows;
  size_t size;
  const Row& operator[](size_t i) const { return rows[i]; }
  const Row* begin() const { return rows; }
  const Row* end() const { return rows + size; }
  // The row with `role`, null when none has it.
  const Row* With(Role role) const {
    for (const Row& row : *this) {
      if (row.Has(role)) return &row;
    }
    return nullptr;
  }
};

// Whether row i of `rows` has index i: the table and the index enum agree.
template <size_t N>
constexpr bool Numbered(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].index != static_cast<int32_t>(i)) return false;
  }
  return true;
}

}  // namespace pins
