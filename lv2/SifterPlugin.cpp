// Sifter.lv2's library: three plug-ins, with one, two and four Output ports.
#include <iterator>
#include <new>

#include "../grain/GrainModule.h"
#include "Plugin.h"

namespace {

HostRecord* Create(HostCallback callback) {
  auto* module = new (std::nothrow) GrainModule(callback);
  return module != nullptr ? module->Record() : nullptr;
}

const lv2host::PluginDescriptor kPlugins[] = {
    lv2host::MakeDescriptor("urn:kestrow:sifter-1", Create, 0),
    lv2host::MakeDescriptor("urn:kestrow:sifter-2", Create, 1),
    lv2host::MakeDescriptor("urn:kestrow:sifter-4", Create, 3),
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < std::size(kPlugins) ? &kPlugins[index].lv2 : nullptr;
}
