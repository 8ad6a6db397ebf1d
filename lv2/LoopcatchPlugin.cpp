// Loopcatch.lv2's library: one plug-in, each instance its own lead.
#include <iterator>
#include <new>

#include "../sampler/Module.h"
#include "Plugin.h"

namespace {

HostRecord* Create(HostCallback callback) {
  auto* module = new (std::nothrow) Module(callback);
  return module != nullptr ? module->Record() : nullptr;
}

const lv2host::PluginDescriptor kPlugins[] = {
    lv2host::MakeDescriptor("urn:kestrow:loopcatch", Create, 0),
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < std::size(kPlugins) ? &kPlugins[index].lv2 : nullptr;
}
