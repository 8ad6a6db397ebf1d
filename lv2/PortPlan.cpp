#include "PortPlan.h"

#include <algorithm>
#include <cctype>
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

constexpr float kVoltsPerUnit = 10.0f;  // 1.0 in a buffer is 10 V
constexpr float kFullScale = 10.0f;     // volts: the default range 0 to 10 V
constexpr float kFloatRange = 4.0f;     // float parameters reach 4 x their default
// Sifter's ring holds at most 10 s, so no grain starts further back than that
// and a larger "Max Buffer (ms)" gives no more.
constexpr float kLatencyLimitMs = 10000.0f;
constexpr float kRingLimitMs = 10000.0f;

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
const char* const kPitchPins[] = {"Pitch/Speed", "Pitch"};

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

void PlanLevel(const PinFacts& pin, PlannedPort& port) {
  port.feed = Feed::kLevel;
  const bool ms = IsMilliseconds(pin.name);
  port.scale = kVoltsPerUnit;  // volts, or ms at 1 V per ms
  port.unit = ms ? "ms" : "volts";
  port.defaultValue = Number(pin.defaultValue);
  port.minimum = 0.0f;
  port.maximum = kFullScale;
  // Four numbers: two high,low pairs, the first the range.
  const std::vector<std::string> range = modhost::Split(pin.extraText, ',');
  if (range.size() == 4) {
    port.maximum = Number(range[0]);
    port.minimum = Number(range[1]);
  }
  if (pin.name == kGatePin) port.note = NoteRole::kGate;
  if (Listed(kPitchPins, pin.name)) port.note = NoteRole::kPitch;
  port.records = pin.name == "Record";
  if (Listed(kTogglePins, pin.name)) {
    port.scale = 1.0f;
    port.unit = nullptr;
    port.toggled = true;
    port.maximum = 1.0f;
  }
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
  const bool offOn = port.points.size() == 2 && Lower(port.points[0].label) == "off" &&
                     Lower(port.points[1].label) == "on" && port.points[0].value == 0 &&
                     port.points[1].value == 1;
  if (offOn) {
    port.toggled = true;
    port.trigger = Listed(kTriggerPins, pin.name);
    port.reload = pin.name == "Reload";
    port.saves = pin.name == "Save";
    port.points.clear();
  } else if (!port.points.empty()) {
    port.enumeration = true;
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

std::vector<PlannedPort> PlanPorts(const std::vector<PinFacts>& pins, int32_t copies) {
  std::vector<PinFacts> all = pins;
  if (!pins.empty() && (pins.back().flags & kSelfDuplicating) != 0) {
    for (int32_t c = 0; c < copies; ++c) {
      PinFacts copy = pins.back();
      copy.index = static_cast<int32_t>(all.size());
      copy.name += " " + std::to_string(c + 2);
      all.push_back(copy);
    }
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
      port.kind = out ? PortKind::kAudioOut : PortKind::kAudioIn;
    } else if (pin.datatype == kAudio && out) {
      port.kind = PortKind::kControlOut;
      port.scale = kVoltsPerUnit;
      port.peak = Listed(kPeakPins, pin.name);
      port.maximum = kFullScale;
      if (pin.name == kLatencyPin) {
        port.unit = "ms";
        port.maximum = kLatencyLimitMs;
        latency = true;
      }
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
      port.unit = IsMilliseconds(pin.name) ? "ms" : nullptr;
      port.atActivate = Listed(kActivatePins, pin.name);
    } else {
      // Text pins have no port; a file name is the atom input's parameter.
      file = file || (pin.datatype == kText && (pin.flags & kFileNameFlag) != 0);
      continue;
    }
    gate = gate || port.note == NoteRole::kGate;
    ports.push_back(port);
  }
  if (latency) {
    PlannedPort port;
    port.kind = PortKind::kLatency;
    port.symbol = "latency";
    port.name = "Latency";
    port.maximum = 1e6f;
    port.integer = true;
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
