#include "PortPlan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "../pins/KnownTables.h"
#include "HostAbi.h"
#include "ListItems.h"
#include "TextParts.h"

namespace lv2host {

namespace {

using modhost::kAudio;
using modhost::kEnum;
using modhost::kFloat;
using modhost::kOut;
using modhost::kParameter;
using modhost::kText;
using pins::Kind;
using pins::Row;

constexpr double kVoltsPerUnit = 10.0;  // 1.0 in a buffer is 10 V
constexpr float kFullScale = 10.0f;     // volts: the default range 0 to 10 V
constexpr float kFloatRange = 4.0f;     // float parameters without a range reach 4 x their default

// The rows the pins are described from: their module's table, or rows read
// from the descriptions alone for a module without one (audio pins flagged
// as audio inputs, and outputs, stream; other audio inputs are levels).
struct Rows {
  std::vector<Row> rows;
  std::vector<bool> portless;  // generic rows of pins no port stands for
};

Rows DescribedRows(const std::vector<PinFacts>& pins) {
  Rows out;
  if (const pins::Table* table = DescribingTable(pins)) {
    out.rows.assign(table->begin(), table->end());
    out.portless.assign(out.rows.size(), false);
    return out;
  }
  for (const PinFacts& pin : pins) {
    Row row;
    row.index = pin.index;
    row.name = pin.name.c_str();
    row.defaultValue = pin.defaultValue.c_str();
    row.extraText = pin.extraText.c_str();
    row.flags = pin.flags;
    const bool output = pin.direction == kOut;
    bool portless = false;
    if (pin.datatype == kAudio && output) {
      row.kind = Kind::kSignalOut;
    } else if (pin.datatype == kAudio) {
      row.kind = (pin.flags & pins::kFlagAudioInput) != 0 ? Kind::kSignalIn : Kind::kLevelIn;
    } else if (pin.datatype == kEnum) {
      row.kind = pin.direction == kParameter ? Kind::kListParameter : Kind::kList;
      portless = output;
    } else if (pin.datatype == kFloat) {
      row.kind = Kind::kFloatParameter;
      portless = output;
    } else {
      row.kind = Kind::kFile;
      portless = pin.datatype != kText || (pin.flags & pins::kFlagFileName) == 0;
    }
    out.rows.push_back(row);
    out.portless.push_back(portless);
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

float Number(const char* text) { return text != nullptr ? std::strtof(text, nullptr) : 0.0f; }

// A pin value in volts as the port value it stands for, to six decimals.
float PortFromVolts(const PlannedPort& port, double volts) {
  const double value = (volts / kVoltsPerUnit - port.offset) * port.divisor;
  return static_cast<float>(std::round(value * 1e6) / 1e6);
}

Unit PortUnit(pins::Unit unit) {
  switch (unit) {
    case pins::Unit::kSemitones:
      return Unit::kSemitones;
    case pins::Unit::kPercent:
      return Unit::kPercent;
    case pins::Unit::kMilliseconds:
      return Unit::kMilliseconds;
    case pins::Unit::kSeconds:
      return Unit::kSeconds;
    case pins::Unit::kDegrees:
      return Unit::kDegrees;
    default:
      return Unit::kNone;
  }
}

void PlanLevel(const Row& row, PlannedPort& port) {
  port.feed = Feed::kLevel;
  if (row.Has(pins::kGate)) port.note = NoteRole::kGate;
  if (row.Has(pins::kPitch)) port.note = NoteRole::kPitch;
  port.records = row.Has(pins::kRecord);
  if (row.Has(pins::kGate) || row.Has(pins::kRecord)) {
    // Read as on/off: 0 or 1.0 (10 V) in the buffer.
    port.toggled = true;
    port.maximum = 1.0f;
    port.defaultValue = Number(row.defaultValue);
    return;
  }
  if (row.port.unit != pins::Unit::kNone) {
    port.unit = PortUnit(row.port.unit);
    port.offset = row.port.offset;
    port.divisor = row.port.divisor;
    port.minimum = row.port.minimum;
    port.maximum = row.port.maximum;
  } else {
    // A level without a scale keeps its volts over the pin's range.
    port.divisor = kVoltsPerUnit;
    port.maximum = kFullScale;
    const std::vector<std::string> range = modhost::Split(row.extraText != nullptr ? row.extraText : "", ',');
    if (range.size() == 4) {
      port.maximum = Number(range[0].c_str());
      port.minimum = Number(range[1].c_str());
    }
  }
  port.defaultValue = PortFromVolts(port, Number(row.defaultValue));
}

void PlanList(const Row& row, PlannedPort& port) {
  port.feed = Feed::kList;
  port.integer = true;
  const modhost::ListItems items(row.extraText != nullptr ? row.extraText : "");
  for (const modhost::ListItems::Item& item : items.Items()) port.points.push_back({item.label, item.value});
  port.minimum = static_cast<float>(items.Lowest());
  port.maximum = static_cast<float>(items.Highest());
  port.defaultValue = Number(row.defaultValue);
  port.beats = row.Has(pins::kBeats);
  if (row.rowLabels != nullptr) {
    int32_t labels = 0;
    while (row.rowLabels[labels] != nullptr) ++labels;
    for (int32_t v = items.Lowest(); v <= items.Highest() && v < labels; ++v) {
      port.points.push_back({row.rowLabels[v], v});
    }
  }
  const bool offOn = port.points.size() == 2 && Lower(port.points[0].label) == "off" &&
                     Lower(port.points[1].label) == "on" && port.points[0].value == 0 &&
                     port.points[1].value == 1;
  if (offOn) {
    port.toggled = true;
    // Acts once per change to On.
    port.trigger = row.Has(pins::kSave) || row.Has(pins::kReload);
    port.reload = row.Has(pins::kReload);
    port.saves = row.Has(pins::kSave);
    port.points.clear();
    if (row.Has(pins::kEnabled)) {
      // The host's bypass switch: the plug-in plays when inserted.
      port.enabled = true;
      port.defaultValue = 1.0f;
    }
  } else if (!port.points.empty()) {
    port.enumeration = true;
  }
}

void PlanOutput(const Row& row, PlannedPort& port) {
  port.kind = PortKind::kControlOut;
  // Pulses one frame long: the block's highest value.
  port.peak = row.Has(pins::kPeak);
  if (row.port.unit != pins::Unit::kNone) {
    port.unit = PortUnit(row.port.unit);
    port.factor = row.port.factor;
    port.perRate = row.Has(pins::kFrames);  // frames to seconds
    port.minimum = row.port.minimum;
    port.maximum = row.port.maximum;
    if (row.portName != nullptr) port.name = row.portName;
  } else {
    // A pulse of 10 V: 1 while it lasts.
    port.toggled = true;
  }
}

void PlanFloat(const Row& row, PlannedPort& port) {
  port.kind = PortKind::kControlIn;
  port.feed = Feed::kFloat;
  port.defaultValue = Number(row.defaultValue);
  const bool ranged = row.port.maximum > 0.0f;
  port.maximum = ranged ? row.port.maximum : port.defaultValue * kFloatRange;
  port.unit = PortUnit(row.port.unit);
  port.atActivate = row.Has(pins::kSizesMemory);
}

// Stereo port groups: a pair's channels, or a self-duplicating output's two
// streams (`stream` 0 or 1 of two) in Sifter's two-output form.
void PlanSignal(const Row& row, int32_t stream, int32_t streams, const Rows& rows, Layout layout,
                PlannedPort& port) {
  const bool out = pins::Direction(row.kind) == pins::kDirectionOut;
  port.kind = out ? PortKind::kAudioOut : PortKind::kAudioIn;
  if (layout.mono && out && row.Has(pins::kRight)) {
    for (const Row& other : rows.rows) {
      if (other.kind == Kind::kSignalOut && other.Has(pins::kLeft)) port.mirror = other.index;
    }
  }
  const bool left = row.Has(pins::kLeft) || (streams == 2 && stream == 0);
  const bool right = row.Has(pins::kRight) || (streams == 2 && stream == 1);
  // The mono form's one input is no pair.
  const bool paired = out || !layout.mono;
  if (paired && (left || right)) {
    port.group = out ? "out" : "in";
    port.channel = left ? "left" : "right";
  }
}

// The port after a reversible pitch: negative pitch levels play backwards, a
// toggle in the LV2 form.
PlannedPort ReversePort(int32_t pin) {
  PlannedPort reverse;
  reverse.kind = PortKind::kControlIn;
  reverse.pin = pin;
  reverse.symbol = "reverse";
  reverse.name = "Reverse";
  reverse.feed = Feed::kReverse;
  reverse.toggled = true;
  return reverse;
}

PlannedPort ExtraPort(PortKind kind, const char* symbol, const char* name) {
  PlannedPort port;
  port.kind = kind;
  port.symbol = symbol;
  port.name = name;
  return port;
}

}  // namespace

const pins::Table* DescribingTable(const std::vector<PinFacts>& pins) {
  for (const pins::Table* table : pins::kKnownTables) {
    if (pins.size() != table->size) continue;
    bool all = true;
    for (size_t i = 0; i < pins.size() && all; ++i) {
      const PinFacts& p = pins[i];
      all = pins::Describes((*table)[i], p.name.c_str(), p.direction, p.datatype, p.defaultValue.c_str(),
                            p.extraText.c_str(), p.flags);
    }
    if (all) return table;
  }
  return nullptr;
}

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
  const Rows rows = DescribedRows(pins);
  const size_t described = rows.rows.size();
  const bool duplicates = described > 0 && (rows.rows.back().flags & pins::kFlagSelfDuplicating) != 0;
  const size_t count = described + (duplicates ? static_cast<size_t>(layout.copies) : 0);
  const int32_t streams = layout.copies + 1;
  std::vector<PlannedPort> ports;
  bool latency = false;
  bool gate = false;
  bool file = false;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = std::min(i, described - 1);
    const Row& row = rows.rows[at];
    PlannedPort port;
    port.pin = static_cast<int32_t>(i);
    port.name = row.name;
    if (i >= described) port.name += " " + std::to_string(i - described + 2);
    port.symbol = PortSymbol(port.name);
    if (rows.portless[at]) continue;
    const bool stream = duplicates && at == described - 1;
    switch (row.kind) {
      case Kind::kSignalIn:
      case Kind::kSignalOut:
        // The mono form leaves the right input unconnected: the module records mono.
        if (layout.mono && row.kind == Kind::kSignalIn && row.Has(pins::kRight)) continue;
        PlanSignal(row, stream ? static_cast<int32_t>(i - at) : 0, stream ? streams : 1, rows, layout, port);
        break;
      case Kind::kLevelOut:
        PlanOutput(row, port);
        latency = latency || row.Has(pins::kLatency);
        break;
      case Kind::kLevelIn:
        port.kind = PortKind::kControlIn;
        PlanLevel(row, port);
        break;
      case Kind::kList:
      case Kind::kListParameter:
        port.kind = PortKind::kControlIn;
        PlanList(row, port);
        break;
      case Kind::kFloatParameter:
        PlanFloat(row, port);
        break;
      case Kind::kFile:
        // Text pins have no port; a file name is the atom input's parameter.
        file = file || (row.flags & pins::kFlagFileName) != 0;
        continue;
    }
    gate = gate || port.note == NoteRole::kGate;
    ports.push_back(port);
    if (row.Has(pins::kReversible)) ports.push_back(ReversePort(port.pin));
  }
  if (latency) {
    PlannedPort port = ExtraPort(PortKind::kLatency, "latency", "Latency");
    port.maximum = 1e7f;  // frames: 10 s, the longest start distance, at rates up to 1 MHz
    port.integer = true;
    port.unit = Unit::kFrames;
    ports.push_back(port);
  }
  if (gate || file) ports.push_back(ExtraPort(PortKind::kEvents, "control", "Control"));
  if (file) ports.push_back(ExtraPort(PortKind::kNotify, "notify", "Notify"));
  return ports;
}

}  // namespace lv2host
