// `modhost describe`: prints a module's description and pin table.
#pragma once

#include <ostream>

#include "Instance.h"

namespace modhost {

void PrintDescription(const ModuleDescription& description, std::ostream& out);
const char* DirectionName(int32_t direction);
const char* DatatypeName(int32_t datatype);

}  // namespace modhost
