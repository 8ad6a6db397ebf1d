// The LV2 side of a module plug-in: the descriptor of each plug-in a
// library offers (URI, the module's factory, the copies of its
// self-duplicating last pin) and the LV2 callbacks, which hand everything to
// a ModuleHost.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

#include "ModuleHost.h"

namespace lv2host {

struct PluginDescriptor {
  LV2_Descriptor lv2;  // first, so the host's descriptor pointer is this one's
  ModuleFactory factory;
  int32_t copies;
};

// A descriptor for `uri`; the table of a library is static and lives as long
// as the library.
PluginDescriptor MakeDescriptor(const char* uri, ModuleFactory factory, int32_t copies);

}  // namespace lv2host
