// How a module's pins become LV2 ports. The build's description generator
// and the plug-in itself both plan the ports from the module's own pin
// descriptions with this code, so the .ttl files and the running plug-in
// always agree on every port's index, kind, range and scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  kNone,   // an audio port: the signal streams
  kLevel,  // a former audio pin: the buffer holds port value / scale
  kList,   // a list pin: the port value is the item's value
  kFloat,  // a float parameter: the port value as it is
};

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
  // Port value = pin value x scale (buffer values: 10 for volts, since 1.0
  // in a buffer is 10 V, and for "(ms)" pins, read at 1 V per ms).
  float scale = 1.0f;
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
  const char* unit = nullptr;  // "ms", "volts" or none
  std::vector<ScalePoint> points;
};

// The buffer value a level port's value stands for, rounded as the host
// layer rounds a pin value given in volts or ms (in double precision).
inline float PinLevel(const PlannedPort& port, float value) {
  return static_cast<float>(static_cast<double>(value) * (1.0 / static_cast<double>(port.scale)));
}

// "Grain Size (ms)" gives "grain_size_ms": lower case, every run of other
// characters one '_', none at either end.
std::string PortSymbol(const std::string& name);

// The ports for the described pins plus `copies` further copies of a
// self-duplicating last pin; a module with a "Latency (ms)" output also gets
// a latency port (frames) at the end, one with a "Gate" input an atom input
// for MIDI notes and the time position, and one with a file-name pin that
// atom input for the file parameter too and an atom output.
std::vector<PlannedPort> PlanPorts(const std::vector<PinFacts>& pins, int32_t copies);

}  // namespace lv2host
