// The values a pin takes, as its module tells: the range in an audio pin's
// extra text ("10,-10,10,-10": -10 V to 10 V; an audio pin without one is
// not checked), no negative durations on float pins in milliseconds, and
// the ceilings the modules hold parameters to (their pin tables' kHeld
// rows). And the trap of a bare number on an audio pin: a raw buffer value,
// so "6" is 60 V. The pin is still given the value; a value outside is worth
// a warning.
#pragma once

#include <string>

#include "PinValueParser.h"

namespace modhost {

struct ModuleDescription;

class PinRanges {
 public:
  // What is wrong with `value` (read from `text`) for `pin` of `module`,
  // naming the pin, the value and the range; "" when nothing is. The units
  // and ceilings come from the module's pin table when it has one.
  static std::string Check(const ModuleDescription& module, const PinDescription& pin, const PinValue& value,
                           const std::string& text);
  // The same for a pin known by its description alone: its units read from
  // its name, no ceilings.
  static std::string Check(const PinDescription& pin, const PinValue& value, const std::string& text);
};

}  // namespace modhost
