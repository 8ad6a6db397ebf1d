// How a module's pins become LV2 ports. The build's description generator
// and the plug-in itself both plan the ports from the module's own pin
// descriptions with this code, so the .ttl files and the running plug-in
// always agree on every port's index, kind, range and scale. The kinds,
// scales and roles come from the module's pin table (pins/), found by the
// descriptions it matches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pins {
struct Table;
}

namespace lv2host {

// A pin as the module describes it (its PinInfo record, as plain values).
struct PinFacts {
  int32_t index = 0;
  std::string name;
  int32_t direction = 0;  // 0 in, 1 out, 3 parameter
  int32_t datatype = 0;   // 0 list, 1 text, 4 bool, 5 audio, 6 float
  std::string defaultValue;
  std::string extraText;
  int32_t flags = 0;
};

// kEvents: an atom input (MIDI notes, the host's time position, the file
// parameter); kNotify: an atom output (the file parameter's value).
enum class PortKind { kAudioIn, kAudioOut, kControlIn, kControlOut, kLatency, kEvents, kNotify };

// What MIDI notes add to a control input while one is held.
enum class NoteRole {
  kNone,
  kGate,   // on while any note is held
  kPitch,  // plus 1 V per octave from middle C (note 60)
};

// What a control input writes into its pin.
enum class Feed {
  kNone,     // an audio port: the signal streams
  kLevel,    // a former audio pin: the buffer holds PinLevel of the port value
  kList,     // a list pin: the port value is the item's value
  kFloat,    // a float parameter: the port value as it is
  kReverse,  // no pin of its own: turns the pitch port's level negative
};

// The plug-in forms a library offers: `copies` further copies of a
// self-duplicating last pin; `mono`: one audio input, the right input pin
// left unconnected (the module records and plays one channel) and the right
// output carrying the left one.
class ModuleHost;
struct Layout {
  int32_t copies = 0;
  bool mono = false;
  // The latency in frames the plug-in reports from the port values at
  // activation (null: none).
  float (*latency)(const ModuleHost& host) = nullptr;
};

// A port's unit as LV2 hosts render it (units: vocabulary).
enum class Unit { kNone, kSemitones, kPercent, kMilliseconds, kSeconds, kDegrees, kFrames };

struct ScalePoint {
  std::string label;
  int32_t value = 0;
};

struct PlannedPort {
  PortKind kind = PortKind::kAudioIn;
  int32_t pin = -1;  // the module pin, -1 for the latency port
  std::string symbol;
  std::string name;
  Feed feed = Feed::kNone;
  // Level inputs: pin value = offset + port value / divisor (in a buffer 1.0
  // is 10 V: "(ms)" pins at 1 V per ms take ms / 10, points percent / 100,
  // pitch 0.5 + semitones / 120).
  double offset = 0.0;
  double divisor = 1.0;
  // Control outputs: port value = pin value x factor, divided by the sample
  // rate when `perRate` (frames to seconds).
  double factor = 1.0;
  bool perRate = false;
  float defaultValue = 0.0f;
  float minimum = 0.0f;
  float maximum = 1.0f;
  bool integer = false;
  bool enumeration = false;
  bool toggled = false;
  bool trigger = false;
  // Sizes the module's memory: applied when the plug-in is activated, never
  // inside run().
  bool atActivate = false;
  // Control output: the block's highest value (a one-frame pulse), else its
  // last frame.
  bool peak = false;
  NoteRole note = NoteRole::kNone;
  // A list counted in beats: sent again when the host's tempo changes, so
  // the module recomputes the times it derives from it.
  bool beats = false;
  // File roles: "Reload" is the plug-in's own (a load off the audio thread,
  // never a pin change); "Save" and "Record" tell whether the take in
  // memory is saved.
  bool reload = false;
  bool saves = false;
  bool records = false;
  // The host's bypass switch (lv2:enabled): on plays, off is silent.
  bool enabled = false;
  // Mono form: an audio output that carries this pin's buffer.
  int32_t mirror = -1;
  // Stereo port group: "in" or "out" with the channel "left" or "right".
  const char* group = nullptr;
  const char* channel = nullptr;
  Unit unit = Unit::kNone;
  std::vector<ScalePoint> points;
};

// The buffer value a level port's value stands for, within the port's range,
// computed in double precision and rounded once, so a value that has an exact
// pin level gets it (0 semitones is 0.5, 50 % is 0.5, 20 ms is 2.0).
// `reversed`: the pitch played backwards (a negative level).
inline float PinLevel(const PlannedPort& port, float value, bool reversed = false) {
  const float v = !(value >= port.minimum) ? port.minimum : (value > port.maximum ? port.maximum : value);
  const double level = port.offset + static_cast<double>(v) / port.divisor;
  return static_cast<float>(reversed ? -level : level);
}

// A control output's port value for its pin's buffer value, within the
// port's range.
inline float PortLevel(const PlannedPort& port, float level, double sampleRate) {
  const double v = static_cast<double>(level) * (port.perRate ? port.factor / sampleRate : port.factor);
  const auto out = static_cast<float>(v);
  return !(out >= port.minimum) ? port.minimum : (out > port.maximum ? port.maximum : out);
}

// The value a control input's port value gives its pin after clamping into
// the port's range (lists and parameters); NaN gives the minimum.
inline float Clamped(const PlannedPort& port, float value) {
  return !(value >= port.minimum) ? port.minimum : (value > port.maximum ? port.maximum : value);
}

// "Grain Size (ms)" gives "grain_size_ms": lower case, every run of other
// characters one '_', none at either end.
std::string PortSymbol(const std::string& name);

// The pin table the pins are described from: the one whose every row the
// descriptions match, field by field; null for a module without one.
const pins::Table* DescribingTable(const std::vector<PinFacts>& pins);

// The ports for the described pins in the form `layout`, from their table's
// kinds, scales and roles (or, for a module without a table, from the
// descriptions alone: audio ports, levels in volts, lists and parameters).
// A latency output adds a latency port (frames) at the end, a reversible
// pitch a "Reverse" toggle after it, a gate an atom input for MIDI notes and
// the time position, and a file-name pin that atom input for the file
// parameter too and an atom output.
std::vector<PlannedPort> PlanPorts(const std::vector<PinFacts>& pins, Layout layout);

}  // namespace lv2host
