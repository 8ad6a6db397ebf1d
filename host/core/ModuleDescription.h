// What a module says about itself before it opens: its name, identifier and
// about text, and one description per pin (Instance::ReadDescription).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostAbi.h"

namespace modhost {

struct PinDescription {
  int32_t index = 0;
  std::string name;
  int32_t direction = 0;
  int32_t datatype = 0;
  std::string defaultValue;
  std::string extraText;
  int32_t flags = 0;
  void* variable = nullptr;
  bool isCopy = false;  // a further copy of a self-duplicating pin
};

struct ModuleDescription {
  std::string name;
  std::string uniqueId;
  std::string about;
  int32_t flags = 0;
  std::vector<PinDescription> pins;  // the described pins only

  // Whether the last pin is self-duplicating: the host may add copies of it.
  bool LastPinDuplicates() const { return !pins.empty() && (pins.back().flags & kSelfDuplicating) != 0; }
};

// The names `modhost describe` and the messages use for a pin's direction
// and datatype ("in", "parameter"; "list", "audio"), "?" for others.
const char* DirectionName(int32_t direction);
const char* DatatypeName(int32_t datatype);

}  // namespace modhost
