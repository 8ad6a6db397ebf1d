/*
 * Reads the text given for a pin into a PinValue and sends such values to an instance. Both Parse
 * forms end in Parsed and differ only in whether a table row can settle the pin's units; Send then
 * picks the setter by the datatype that Parsed stored. Text that does not fit ends in a
 * UsageError, so no value comes back to be sent. ParseLevel stands apart: it reads a level that
 * belongs to no pin, but splits number and unit the same way.
 */
#include "PinValueParser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "ListItems.h"
#include "PinRoles.h"
#include "TextParts.h"
#include "UsageError.h"

namespace modhost {

namespace {

// Splits "20ms" into 20 and "ms"; the unit is what follows the number.
bool SplitUnit(const std::string& text, double& number, std::string& unit) {
  const std::string t = Trim(text);
  size_t split = t.size();
  while (split > 0 && std::isalpha(static_cast<unsigned char>(t[split - 1]))) --split;
  // For "20ms" the split stops at 2, leaving "20"; "1e3" ends in a digit, so all of it goes to
  // DecimalNumber.
  const auto n = DecimalNumber(t.substr(0, split));
  if (!n) return false;
  number = *n;
  unit = t.substr(split);
  // The callers compare with lower-case units, so "5V" and "5v" are the same to them.
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

[[noreturn]] void Reject(const PinDescription& pin, const std::string& text, const std::string& takes) {
  throw UsageError("pin '" + pin.name + "' cannot take '" + text + "': it takes " + takes);
}

float ToFloat(const PinDescription& pin, const std::string& text, double v, const std::string& takes) {
  // Tested after narrowing, because 1e39 is finite as a double but not as a float.
  if (!std::isfinite(static_cast<float>(v))) Reject(pin, text, takes);
  return static_cast<float>(v);
}

PinValue Parsed(const pins::Row* row, const PinDescription& pin, const std::string& text) {
  PinValue value;
  value.datatype = pin.datatype;
  if (pin.direction == kOut) {
    throw UsageError("pin '" + pin.name + "' is an output; only inputs and parameters take values");
  }
  switch (pin.datatype) {
    case kAudio: {
      const bool ms = InMilliseconds(row, pin);
      const std::string takes = std::string("volts (e.g. '5V', 1.0 in the buffer is 10 V)") +
                                (ms ? ", milliseconds (e.g. '20ms', 1 V per ms)" : "") +
                                " or a raw buffer value (e.g. '0.5')";
      double number = 0.0;
      std::string unit;
      if (!SplitUnit(text, number, unit)) Reject(pin, text, takes);
      if (unit == "v" || (unit == "ms" && ms)) {  // volts, or ms at 1 V per ms
        // With 10 V as 1.0, "5V" becomes 0.5 and "20ms" becomes 2.0, which is 20 V.
        value.number = ToFloat(pin, text, number * 0.1, takes);
      } else if (unit.empty()) {
        value.number = ToFloat(pin, text, number, takes);
        // "6" stays 6.0, which is 60 V; the flag lets the range check tell it from a value written
        // with a unit.
        value.bare = true;
      } else {
        Reject(pin, text, takes);
      }
      return value;
    }
    case kFloat: {
      const bool ms = InMilliseconds(row, pin);
      const std::string takes = ms ? "milliseconds (e.g. '250ms' or '250')" : "a number (e.g. '0.5')";
      double number = 0.0;
      std::string unit;
      if (!SplitUnit(text, number, unit)) Reject(pin, text, takes);
      // The unit is only checked, not converted: "250ms" and "250" both give 250.
      if (!(unit.empty() || (unit == "ms" && ms))) Reject(pin, text, takes);
      value.number = ToFloat(pin, text, number, takes);
      return value;
    }
    case kEnum: {
      const ListItems items(pin.extraText);
      const auto found = items.Find(text);
      if (!found) {
        // A range has no items and so offers no labels to suggest, but LabelsText still names its
        // bounds.
        std::vector<std::string> labels;
        for (const ListItems::Item& item : items.Items()) labels.push_back(item.label);
        throw UsageError("pin '" + pin.name + "' has no item '" + text + "'" + DidYouMean(text, labels) +
                         "; valid: " + items.LabelsText());
      }
      value.item = *found;
      return value;
    }
    case kBool: {
      const ListItems items("Off,On");
      auto found = items.Find(text);
      if (!found) {
        const auto n = DecimalNumber(text);
        // Off and On already have the values 0 and 1 by position, so a number is taken only when
        // it equals one of them.
        if (n && (*n == 0.0 || *n == 1.0)) found = static_cast<int32_t>(*n);
      }
      if (!found) Reject(pin, text, "Off, On, 0 or 1");
      value.item = *found;
      return value;
    }
    case kText:
      value.text = text;
      return value;
    default:
      throw UsageError(std::string("pin '") + pin.name + "' is of type " + DatatypeName(pin.datatype) +
                       ", which modhost cannot set");
  }
}

}  // namespace

PinValue PinValueParser::Parse(const PinDescription& pin, const std::string& text) {
  return Parsed(nullptr, pin, text);
}

PinValue PinValueParser::Parse(const ModuleDescription& module, const PinDescription& pin,
                               const std::string& text) {
  return Parsed(TableRow(module, pin), pin, text);
}

void PinValueParser::Send(Instance& instance, int32_t pin, const PinValue& value,
                          std::optional<uint32_t> time) {
  switch (value.datatype) {
    case kAudio:
      instance.SetAudio(pin, value.number, time);
      break;
    case kFloat:
      instance.SetFloat(pin, value.number, time);
      break;
    case kEnum:
    case kBool:
      // A bool travels as item 0 or 1 through the same setter as a list value.
      instance.SetEnum(pin, value.item, time);
      break;
    case kText:
      instance.SetText(pin, value.text, time);
      break;
    default:
      // Parsed throws for other datatypes, so a value it returned does not end up here.
      break;
  }
}

float PinValueParser::ParseLevel(const std::string& text) {
  double number = 0.0;
  std::string unit;
  const std::string takes = "a level in volts ('5V'), decibels of full scale ('-6dB') or a raw value ('0.5')";
  if (!SplitUnit(text, number, unit)) throw UsageError("bad level '" + text + "': give " + takes);
  double v;
  if (unit == "v") {
    v = number * 0.1;
  } else if (unit == "db") {
    // "-6dB" gives about 0.501, and "0dB" gives 1.0, the same as "10V".
    v = std::pow(10.0, number / 20.0);
  } else if (unit.empty()) {
    v = number;
  } else {
    throw UsageError("bad level '" + text + "': give " + takes);
  }
  if (!std::isfinite(static_cast<float>(v))) throw UsageError("bad level '" + text + "'");
  return static_cast<float>(v);
}

}  // namespace modhost
