// `modhost describe`: prints a module's description and pin table.
#pragma once

#include <ostream>

#include "ModuleDescription.h"

namespace modhost {

void PrintDescription(const ModuleDescription& description, std::ostream& out);

}  // namespace modhost
