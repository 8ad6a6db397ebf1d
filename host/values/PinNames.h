// Finds pins by the names users write; "Output#2" is the second copy of a
// self-duplicating pin ("Output" and "Output#1" are the first).
#pragma once

#include <cstdint>
#include <string>

#include "Instance.h"

namespace modhost {

class PinNames {
 public:
  enum class Role {
    kSettable,  // inputs and parameters: take values
    kFeedable,  // audio inputs: take a signal
    kOutput,    // audio outputs: give a signal
  };

  // The pin's index, counting `copies` further copies of a self-duplicating
  // last pin. Throws UsageError listing the pins of that role.
  static int32_t Find(const ModuleDescription& module, int32_t copies, const std::string& name, Role role);
  // The copies (beyond the first) that `outputs` copies of the module's
  // self-duplicating pin need; throws UsageError when it has none.
  static int32_t CopiesFor(const ModuleDescription& module, int32_t outputs);
  static bool Fits(const PinDescription& pin, Role role);
  // The described pin behind a pin index that counts copies: a copy of the
  // self-duplicating last pin is described by that pin.
  static const PinDescription& Described(const ModuleDescription& module, int32_t index);
};

}  // namespace modhost
