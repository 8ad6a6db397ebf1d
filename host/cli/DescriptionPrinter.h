// `modhost describe`: prints a module's description and pin table, as text
// or as JSON.
#pragma once

#include <ostream>

#include "ModuleDescription.h"

namespace modhost {

void PrintDescription(const ModuleDescription& description, std::ostream& out);
// The same as one JSON object: "name", "uniqueId", "flags", "about" and
// "pins", a list of objects with "index", "name", "direction", "datatype",
// "default", "extra" and "flags" (`describe --json`).
void PrintDescriptionJson(const ModuleDescription& description, std::ostream& out);

}  // namespace modhost
