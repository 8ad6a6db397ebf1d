// What the host layer knows of a pin beyond its description: the row of its
// module's pin table (pins/), for a module this project builds, found by the
// unique id the module describes itself with.
#pragma once

#include "../../pins/PinTable.h"
#include "ModuleDescription.h"

namespace modhost {

// The table row of `pin` (a described pin, not a copy) when `module` has a
// pin table and describes the pin as its row does; null otherwise, and the
// host treats the pin by its description alone.
const pins::Row* TableRow(const ModuleDescription& module, const PinDescription& pin);

// Whether `pin` has `role` in its module's table (false without one).
bool HasRole(const ModuleDescription& module, const PinDescription& pin, pins::Role role);

// Whether values of `pin` are in milliseconds (1 V per ms on an audio pin):
// its row's unit, or without a row (`row` null) what its name says, "(ms)"
// on an audio pin, also " ms" on a float.
bool InMilliseconds(const pins::Row* row, const PinDescription& pin);

}  // namespace modhost
