#include "Plugin.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <new>

namespace lv2host {

namespace {

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return *f;
  }
  return nullptr;
}

// The host's largest run() in frames, when it tells one; 0 otherwise.
int32_t MaxBlock(const LV2_Feature* const* features) {
  const LV2_Feature* mapFeature = FindFeature(features, LV2_URID__map);
  const LV2_Feature* optionsFeature = FindFeature(features, LV2_OPTIONS__options);
  if (mapFeature == nullptr || optionsFeature == nullptr) return 0;
  auto* map = static_cast<LV2_URID_Map*>(mapFeature->data);
  const LV2_URID maxBlock = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID atomInt = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Int");
  for (auto* o = static_cast<const LV2_Options_Option*>(optionsFeature->data); o->key != 0; ++o) {
    if (o->key == maxBlock && o->type == atomInt && o->size == sizeof(int32_t)) {
      return *static_cast<const int32_t*>(o->value);
    }
  }
  return 0;
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
  const auto* d = reinterpret_cast<const PluginDescriptor*>(descriptor);
  auto* host = new (std::nothrow) ModuleHost(d->factory, rate, d->copies, MaxBlock(features));
  if (host != nullptr && !host->Ready()) {
    delete host;
    host = nullptr;
  }
  return host;
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
  static_cast<ModuleHost*>(instance)->Connect(port, data);
}

void Activate(LV2_Handle instance) { static_cast<ModuleHost*>(instance)->Activate(); }

void Run(LV2_Handle instance, uint32_t frames) { static_cast<ModuleHost*>(instance)->Run(frames); }

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle instance) { delete static_cast<ModuleHost*>(instance); }

const void* ExtensionData(const char*) { return nullptr; }

}  // namespace

PluginDescriptor MakeDescriptor(const char* uri, ModuleFactory factory, int32_t copies) {
  return {
      {uri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData}, factory, copies};
}

}  // namespace lv2host
