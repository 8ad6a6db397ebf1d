#include "PortPlan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "HostAbi.h"
#include "ListItems.h"
#include "TextParts.h"

namespace lv2host {

namespace {

using modhost::kAudio;
using modhost::kEnum;
using modhost::kFileNameFlag;
using modhost::kFloat;
using modhost::kOut;
using modhost::kSelfDuplicating;
using modhost::kText;

constexpr double kVoltsPerUnit = 10.0;  // 1.0 in a buffer is 10 V
constexpr float kFullScale = 10.0f;     // volts: the default range 0 to 10 V
constexpr float kFloatRange = 4.0f;     // float parameters reach 4 x their default
// Sifter's ring holds at most 10 s; the longest start distance the ports
// allow (a 210 ms grain at 32 times the speed plus 8 grains of allowance) is
// 8.4 s.
constexpr float kLatencyLimitMs = 10000.0f;
constexpr float kRingLimitMs = 10000.0f;
// "Max Sample ms" reaches 60000 ms: no take or file is longer than 60 s.
constexpr float kLongestTakeS = 60.0f;
constexpr double kFramesPerUnit = 10000.0;  // Loopcatch's "(1000s)" outputs: 1.0 is 10000 frames

// Pins that carry signals: audio ports.
const char* const kSignalPins[] = {"L Input (mono)",  "R Input",  "Input",
                                   "L Output (mono)", "R Output", "Output"};
// Audio inputs read as on/off: 0 or 1.0 (10 V) in the buffer.
const char* const kTogglePins[] = {"Gate", "Record"};
// Lists that act once per change to On.
const char* const kTriggerPins[] = {"Save", "Reload"};
// Parameters that size the module's memory.
const char* const kActivatePins[] = {"Max Sample ms", "Max Buffer (ms)"};
// Outputs whose pulses last one frame.
const char* const kPeakPins[] = {"Sync"};
const char* const kLatencyPin = "Latency (ms)";
const char* const kRingPin = "Max Buffer (ms)";
const char* const kGatePin = "Gate";
const char* const kLoopcatchPitch = "Pitch/Speed";
const char* const kPitchPins[] = {"Pitch/Speed", "Pitch"};
const char* const kEnabledPin = "Off/On";
const char* const kRightInput = "R Input";
const char* const kLeftOutput = "L Output (mono)";
const char* const kRightOutput = "R Output";

// Signal inputs in the units a DAW shows: pin level = offset + port value /
// divisor, within [minimum, maximum] of the port.
struct LevelRule {
  const char* pin;
  Unit unit;
  double offset;
  double divisor;
  float minimum;
  float maximum;
};
constexpr LevelRule kLevelRules[] = {
    // 1 V per octave, 5 V the recorded pitch: semitones from the recorded
    // pitch. Loopcatch's 0 V holds the take at its end: 4 octaves each way.
    {"Pitch/Speed", Unit::kSemitones, 0.5, 120.0, -48.0f, 48.0f},
    {"Pitch", Unit::kSemitones, 0.5, 120.0, -60.0f, 60.0f},
    // Shares of the take (or of start to end, or of start to loop): 10 V is all.
    {"Start Point", Unit::kPercent, 0.0, 100.0, 0.0f, 100.0f},
    {"Loop Point", Unit::kPercent, 0.0, 100.0, 0.0f, 100.0f},
    {"End Point", Unit::kPercent, 0.0, 100.0, 0.0f, 100.0f},
    {"Read Pos", Unit::kPercent, 0.0, 100.0, 0.0f, 100.0f},
    {"Crossfade", Unit::kPercent, 0.0, 100.0, 0.0f, 100.0f},
    // 10 V: a speed change of the whole recorded speed; the whole interval.
    {"Pitch Var", Unit::kPercent, 0.0, 100.0, 0.0f, 100.0f},
    {"Grain Rate Var", Unit::kPercent, 0.0, 100.0, 0.0f, 100.0f},
    // 10 V is half a grain period.
    {"Phase Shift", Unit::kDegrees, 0.0, 180.0, 0.0f, 180.0f},
    // 1 V per ms.
    {"Grain Size Var", Unit::kMilliseconds, 0.0, 10.0, 0.0f, 10.0f},
    {"Grain Size (ms)", Unit::kMilliseconds, 0.0, 10.0, 0.0f, 200.0f},
    {"Grain Rate (ms)", Unit::kMilliseconds, 0.0, 10.0, 0.0f, 200.0f},
};

// "AutoRec Sensitivity": the input level that starts a take, by row.
const char* const kSensitivityPin = "AutoRec Sensitivity";
const char* const kSensitivityLabels[] = {"-154 dBFS", "-114 dBFS", "-94 dBFS", "-74 dBFS",
                                          "-54 dBFS",  "-42 dBFS",  "-34 dBFS", "-22 dBFS"};

template <size_t N>
bool Listed(const char* const (&names)[N], const std::string& name) {
  return std::find_if(std::begin(names), std::end(names), [&](const char* n) { return name == n; }) !=
         std::end(names);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsMilliseconds(const std::string& name) {
  return name.find("(ms)") != std::string::npos ||
         (name.size() > 3 && name.compare(name.size() - 3, 3, " ms") == 0);
}

float Number(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// A pin value in volts as the port value it stands for, to six decimals.
float PortFromVolts(const PlannedPort& port, double volts) {
  const double value = (volts / kVoltsPerUnit - port.offset) * port.divisor;
  return static_cast<float>(std::round(value * 1e6) / 1e6);
}

void PlanLevel(const PinFacts& pin, PlannedPort& port) {
  port.feed = Feed::kLevel;
  if (pin.name == kGatePin) port.note = NoteRole::kGate;
  if (Listed(kPitchPins, pin.name)) port.note = NoteRole::kPitch;
  port.records = pin.name == "Record";
  if (Listed(kTogglePins, pin.name)) {
    port.toggled = true;
    port.maximum = 1.0f;
    port.defaultValue = Number(pin.defaultValue);
    return;
  }
  const auto rule = std::find_if(std::begin(kLevelRules), std::end(kLevelRules),
                                 [&](const LevelRule& r) { return pin.name == r.pin; });
  if (rule != std::end(kLevelRules)) {
    port.unit = rule->unit;
    port.offset = rule->offset;
    port.divisor = rule->divisor;
    port.minimum = rule->minimum;
    port.maximum = rule->maximum;
  } else {
    // A level without a rule keeps its volts over the pin's range.
    port.divisor = kVoltsPerUnit;
    port.maximum = kFullScale;
    const std::vector<std::string> range = modhost::Split(pin.extraText, ',');
    if (range.size() == 4) {
      port.maximum = Number(range[0]);
      port.minimum = Number(range[1]);
    }
  }
  port.defaultValue = PortFromVolts(port, Number(pin.defaultValue));
}

void PlanList(const PinFacts& pin, PlannedPort& port) {
  port.feed = Feed::kList;
  port.integer = true;
  const modhost::ListItems items(pin.extraText);
  for (const modhost::ListItems::Item& item : items.Items()) port.points.push_back({item.label, item.value});
  port.minimum = static_cast<float>(items.Lowest());
  port.maximum = static_cast<float>(items.Highest());
  port.defaultValue = Number(pin.defaultValue);
  port.beats = pin.name.find("(beats)") != std::string::npos;
  if (pin.name == kSensitivityPin) {
    for (int32_t v = items.Lowest();
         v <= items.Highest() && v < static_cast<int32_t>(std::size(kSensitivityLabels)); ++v) {
      port.points.push_back({kSensitivityLabels[v], v});
    }
  }
  const bool offOn = port.points.size() == 2 && Lower(port.points[0].label) == "off" &&
                     Lower(port.points[1].label) == "on" && port.points[0].value == 0 &&
                     port.points[1].value == 1;
  if (offOn) {
    port.toggled = true;
    port.trigger = Listed(kTriggerPins, pin.name);
    port.reload = pin.name == "Reload";
    port.saves = pin.name == "Save";
    port.points.clear();
    if (pin.name == kEnabledPin) {
      // The host's bypass switch: the plug-in plays when inserted.
      port.enabled = true;
      port.defaultValue = 1.0f;
    }
  } else if (!port.points.empty()) {
    port.enumeration = true;
  }
}

void PlanOutput(const PinFacts& pin, PlannedPort& port) {
  port.kind = PortKind::kControlOut;
  port.peak = Listed(kPeakPins, pin.name);
  if (pin.name == kLatencyPin) {
    port.unit = Unit::kMilliseconds;
    port.factor = kVoltsPerUnit;
    port.maximum = kLatencyLimitMs;
  } else if (pin.name.find("(1000s)") != std::string::npos) {
    // Positions and lengths in frames / 10000: seconds at the session's rate.
    port.unit = Unit::kSeconds;
    port.factor = kFramesPerUnit;
    port.perRate = true;
    port.maximum = kLongestTakeS;
    port.name = pin.name.find("Samples") != std::string::npos ? "Take Length (s)" : "Read Pos (s)";
  } else {
    // A pulse of 10 V: 1 while it lasts.
    port.toggled = true;
  }
}

}  // namespace

std::string PortSymbol(const std::string& name) {
  std::string symbol;
  bool gap = false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 128) {
      if (gap && !symbol.empty()) symbol += '_';
      gap = false;
      symbol += static_cast<char>(std::tolower(u));
    } else {
      gap = true;
    }
  }
  if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])) != 0) symbol = "_" + symbol;
  return symbol;
}

std::vector<PlannedPort> PlanPorts(const std::vector<PinFacts>& pins, Layout layout) {
  std::vector<PinFacts> all = pins;
  if (!pins.empty() && (pins.back().flags & kSelfDuplicating) != 0) {
    for (int32_t c = 0; c < layout.copies; ++c) {
      PinFacts copy = pins.back();
      copy.index = static_cast<int32_t>(all.size());
      copy.name += " " + std::to_string(c + 2);
      all.push_back(copy);
    }
  }
  const bool stereoOutputs = layout.copies == 1;  // Sifter's two streams: a stereo pair
  int32_t leftOutput = -1;
  for (const PinFacts& pin : all) {
    if (pin.name == kLeftOutput) leftOutput = pin.index;
  }
  std::vector<PlannedPort> ports;
  bool latency = false;
  bool gate = false;
  bool file = false;
  for (const PinFacts& pin : all) {
    PlannedPort port;
    port.pin = pin.index;
    port.name = pin.name;
    port.symbol = PortSymbol(pin.name);
    const bool out = pin.direction == kOut;
    const bool signal = Listed(kSignalPins, pin.name) || (pin.index >= static_cast<int32_t>(pins.size()));
    if (pin.datatype == kAudio && signal) {
      if (layout.mono && pin.name == kRightInput) continue;  // left unconnected: the module records mono
      port.kind = out ? PortKind::kAudioOut : PortKind::kAudioIn;
      if (layout.mono && pin.name == kRightOutput) port.mirror = leftOutput;
      const bool left = pin.name == kLeftOutput || pin.name == "L Input (mono)" || pin.name == "Output";
      const bool right = pin.name == kRightOutput || pin.name == kRightInput || pin.name == "Output 2";
      const bool paired =
          pin.name.find("Output") == std::string::npos ? !layout.mono : (leftOutput >= 0 || stereoOutputs);
      if (paired && (left || right)) {
        port.group = out ? "out" : "in";
        port.channel = left ? "left" : "right";
      }
    } else if (pin.datatype == kAudio && out) {
      PlanOutput(pin, port);
      latency = latency || pin.name == kLatencyPin;
    } else if (pin.datatype == kAudio) {
      port.kind = PortKind::kControlIn;
      PlanLevel(pin, port);
    } else if (pin.datatype == kEnum && !out) {
      port.kind = PortKind::kControlIn;
      PlanList(pin, port);
    } else if (pin.datatype == kFloat && !out) {
      port.kind = PortKind::kControlIn;
      port.feed = Feed::kFloat;
      port.defaultValue = Number(pin.defaultValue);
      port.maximum = pin.name == kRingPin ? kRingLimitMs : port.defaultValue * kFloatRange;
      port.unit = IsMilliseconds(pin.name) ? Unit::kMilliseconds : Unit::kNone;
      port.atActivate = Listed(kActivatePins, pin.name);
    } else {
      // Text pins have no port; a file name is the atom input's parameter.
      file = file || (pin.datatype == kText && (pin.flags & kFileNameFlag) != 0);
      continue;
    }
    gate = gate || port.note == NoteRole::kGate;
    ports.push_back(port);
    if (pin.name == kLoopcatchPitch) {
      // Negative pitch levels play backwards: a toggle in the LV2 form.
      PlannedPort reverse;
      reverse.kind = PortKind::kControlIn;
      reverse.pin = pin.index;
      reverse.symbol = "reverse";
      reverse.name = "Reverse";
      reverse.feed = Feed::kReverse;
      reverse.toggled = true;
      ports.push_back(reverse);
    }
  }
  if (latency) {
    PlannedPort port;
    port.kind = PortKind::kLatency;
    port.symbol = "latency";
    port.name = "Latency";
    port.maximum = 1e7f;  // frames: 10 s, the longest start distance, at rates up to 1 MHz
    port.integer = true;
    port.unit = Unit::kFrames;
    ports.push_back(port);
  }
  if (gate || file) {
    PlannedPort port;
    port.kind = PortKind::kEvents;
    port.symbol = "control";
    port.name = "Control";
    ports.push_back(port);
  }
  if (file) {
    PlannedPort port;
    port.kind = PortKind::kNotify;
    port.symbol = "notify";
    port.name = "Notify";
    ports.push_back(port);
  }
  return ports;
}

}  // namespace lv2host
