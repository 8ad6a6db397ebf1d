// The factory presets of each module's LV2 plug-ins: the description
// generator writes them to presets.ttl, each a full set of the sound's
// controls (the gate, recording, file triggers and memory sizes excepted).
#pragma once

#include <utility>
#include <vector>

namespace pins {
struct Table;
}

namespace lv2host {

struct FactoryPreset {
  const char* id;                                     // the URI fragment: <PLUGIN#preset-ID>
  const char* label;                                  // as hosts list it
  std::vector<std::pair<const char*, float>> values;  // port symbol, value; the rest at their defaults
};

// The presets of the module with the pin table `table`; none for another.
const std::vector<FactoryPreset>& FactoryPresets(const pins::Table* table);

}  // namespace lv2host
