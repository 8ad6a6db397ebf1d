// The values a pin takes, as its module tells: the range in an audio pin's
// extra text ("10,-10,10,-10": -10 V to 10 V; an audio pin without one is
// not checked), no negative durations on float pins in milliseconds, and
// the ceilings the modules hold parameters to ("Max Buffer (ms)", "Max
// Sample ms"). And the trap of a bare number on an audio pin: a raw buffer
// value, so "6" is 60 V. The pin is still given the value; a value outside
// is worth a warning.
#pragma once

#include <string>

#include "PinValueParser.h"

namespace modhost {

class PinRanges {
 public:
  // What is wrong with `value` (read from `text`) for `pin`, naming the pin,
  // the value and the range; "" when nothing is.
  static std::string Check(const PinDescription& pin, const PinValue& value, const std::string& text);
};

}  // namespace modhost
