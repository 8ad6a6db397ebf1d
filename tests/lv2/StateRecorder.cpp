/*
 * Plays the host's side of LV2 state, keeping what the plugin saves in memory. Save and Restore
 * call the plugin's state interface, which calls back into the static functions with this recorder
 * as the handle. Store and Retrieve reach the URID map through plugin, which is set just while
 * such a call is under way. The folder given to Save stays in force for a later Restore and for
 * Path.
 */
#include "StateRecorder.h"

#include <lv2/atom/atom.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lv2test {

namespace {

// Allocated with malloc because the plugin that receives the path releases it with free; memory
// from new would not do.
char* Copy(const std::string& s) {
  char* c = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(c, s.c_str(), s.size() + 1);
  return c;
}

}  // namespace

LV2_State_Status StateRecorder::Save(HostedPlugin& target, const std::string& dir, bool makePath) {
  plugin = &target;
  uri = lilv_node_as_uri(lilv_plugin_get_uri(target.Plugin()));
  folder = dir;
  properties.clear();
  ports.clear();
  for (uint32_t p = 0; p < target.PortCount(); ++p) {
    if (target.IsInput(p) && !target.IsAudio(p) && target.Symbol(p) != "control")
      ports[target.Symbol(p)] = target.Data(p)[0];
  }
  LV2_State_Map_Path map{this, &StateRecorder::AbstractPath, &StateRecorder::AbsolutePath};
  LV2_State_Make_Path make{this, &StateRecorder::MakePath};
  const LV2_Feature mapFeature{LV2_STATE__mapPath, &map};
  const LV2_Feature makeFeature{LV2_STATE__makePath, &make};
  // A feature list ends at its first null, so without makePath the plugin is offered mapPath
  // alone.
  const LV2_Feature* features[] = {&mapFeature, makePath ? &makeFeature : nullptr, nullptr};
  const auto* iface = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(target.Instance(), LV2_STATE__interface));
  const LV2_State_Status status =
      iface->save(lilv_instance_get_handle(target.Instance()), &StateRecorder::Store, this,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
  plugin = nullptr;
  return status;
}

LV2_State_Status StateRecorder::Restore(HostedPlugin& target, bool setPorts) {
  plugin = &target;
  LV2_State_Map_Path map{this, &StateRecorder::AbstractPath, &StateRecorder::AbsolutePath};
  const LV2_Feature mapFeature{LV2_STATE__mapPath, &map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  const auto* iface = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(target.Instance(), LV2_STATE__interface));
  const LV2_State_Status status = iface->restore(lilv_instance_get_handle(target.Instance()),
                                                 &StateRecorder::Retrieve, this, 0, features);
  plugin = nullptr;
  // The plugin's state does not cover its control ports, so their saved values are written
  // separately, and the plugin meets them in its next run.
  if (setPorts) {
    for (const auto& [symbol, value] : ports) target.Control(symbol) = value;
  }
  return status;
}

std::string StateRecorder::Path(const std::string& suffix) const {
  const auto it = properties.find(uri + suffix);
  if (it == properties.end()) return {};
  const std::string stored(it->second.value.data());
  // Files under the folder were stored relative to it: with folder "/tmp/s", "take.wav" answers
  // "/tmp/s/take.wav". An absolute or empty value is answered as stored.
  return stored.empty() || stored[0] == '/' ? stored : folder + "/" + stored;
}

LV2_State_Status StateRecorder::Store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                      uint32_t type, uint32_t flags) {
  auto* self = static_cast<StateRecorder*>(handle);
  UridMap& urids = self->plugin->Urids();
  const auto* bytes = static_cast<const char*>(value);
  // Key and type are kept as URIs, since the numbers hold only within one URID map and the
  // restoring plugin may use another. The bytes are copied, as the plugin's buffer need not
  // outlast the call; a key stored again replaces its earlier value.
  self->properties[urids.Unmap(key)] = {urids.Unmap(type), flags, std::vector<char>(bytes, bytes + size)};
  return LV2_STATE_SUCCESS;
}

const void* StateRecorder::Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                    uint32_t* flags) {
  auto* self = static_cast<StateRecorder*>(handle);
  UridMap& urids = self->plugin->Urids();
  const auto it = self->properties.find(urids.Unmap(key));
  if (it == self->properties.end()) return nullptr;
  *size = it->second.value.size();
  *type = urids.Map(it->second.type.c_str());
  *flags = it->second.flags;
  // Points into the recorder's own copy, which stays valid until a later Save clears the
  // properties.
  return it->second.value.data();
}

char* StateRecorder::AbstractPath(LV2_State_Map_Path_Handle handle, const char* path) {
  const std::string& dir = static_cast<StateRecorder*>(handle)->folder;
  const std::string p(path);
  // The slash is part of the match: with folder "/tmp/s", "/tmp/s/a.wav" becomes "a.wav", while
  // "/tmp/s2/a.wav" lies outside and stays whole.
  return Copy(p.rfind(dir + "/", 0) == 0 ? p.substr(dir.size() + 1) : p);
}

char* StateRecorder::AbsolutePath(LV2_State_Map_Path_Handle handle, const char* path) {
  const std::string p(path);
  return Copy(p.empty() || p[0] == '/' ? p : static_cast<StateRecorder*>(handle)->folder + "/" + p);
}

char* StateRecorder::MakePath(LV2_State_Make_Path_Handle handle, const char* path) {
  const std::string& dir = static_cast<StateRecorder*>(handle)->folder;
  std::filesystem::create_directories(dir);
  return Copy(dir + "/" + path);
}

}  // namespace lv2test
