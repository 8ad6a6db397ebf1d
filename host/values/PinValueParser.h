// Turns the value texts users write ("6V", "20ms", "Alternating", "0.5")
// into what a pin takes, and sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Instance.h"

namespace modhost {

struct PinValue {
  int32_t datatype = kFloat;
  float number = 0.0f;  // audio pins: buffer value (1.0 = 10 V); float pins: the value
  int32_t item = 0;     // list and bool pins: the item's value
  std::string text;     // text pins
  bool bare = false;    // audio pins: a number without a unit, taken as the buffer value
};

class PinValueParser {
 public:
  // The value for an input or parameter pin of `module`. Audio pins take
  // volts ("6V", buffer value = volts / 10), milliseconds on pins in ms
  // ("20ms", 1 V per ms) or a raw buffer value; float pins a number, with
  // "ms" on pins in ms; list pins an item's label; text pins any text. The
  // units come from the module's pin table when it has one. Throws
  // UsageError saying what the pin takes.
  static PinValue Parse(const ModuleDescription& module, const PinDescription& pin, const std::string& text);
  // The same for a pin known by its description alone: in ms when its name
  // says so ("(ms)" on audio pins, also " ms" on floats).
  static PinValue Parse(const PinDescription& pin, const std::string& text);
  // Queues the value as the host does (constant audio: status Step).
  static void Send(Instance& instance, int32_t pin, const PinValue& value, std::optional<uint32_t> time = {});
  // A signal level: volts ("5V"), decibels of full scale ("-6dB") or a raw
  // buffer value. Throws UsageError.
  static float ParseLevel(const std::string& text);
};

}  // namespace modhost
