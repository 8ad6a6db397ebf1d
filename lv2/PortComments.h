// The tooltip (rdfs:comment) of every LV2 port, by the pin it stands for in
// the module's pin table (or the port's role: Reverse, the atom ports, the
// latency), and each plug-in's description in the LV2 form's terms (the
// module's about text speaks of volts).
#pragma once

#include "PortPlan.h"

namespace lv2host {

// The comment for `port` of the module with the pin table `table`; null
// when there is none, which the description generator refuses.
const char* PortComment(const pins::Table* table, const PlannedPort& port);

// What the plug-ins of the module with the pin table `table` do; null for a
// module without one.
const char* PluginComment(const pins::Table* table);

}  // namespace lv2host
