// A host's side of the LV2 state interface, for the tests: save() into a
// folder (make_path makes files there, map_path keeps paths below it
// relative) with the plug-in's own answer, the properties kept by URI so
// that another instance (with its own URID map) restores them, and the
// control inputs' values kept and set again after restore(), as lilv does.
#pragma once

#include <lv2/state/state.h>

#include <map>
#include <string>
#include <vector>

#include "LilvRig.h"

namespace lv2test {

class StateRecorder {
 public:
  // Calls the plug-in's save() on this thread, after reading its control
  // inputs; without `makePath` the host offers no state:makePath.
  LV2_State_Status Save(HostedPlugin& target, const std::string& dir, bool makePath = true);
  // Calls restore() with what the last Save kept, then sets the kept
  // control values on the ports (unless `setPorts` is false).
  LV2_State_Status Restore(HostedPlugin& target, bool setPorts = true);
  // The absolute path kept under the plug-in's URI + `suffix` ("#take"), or "".
  std::string Path(const std::string& suffix) const;
  // The control values a host keeps with the state, by port symbol.
  std::map<std::string, float>& Ports() { return ports; }
  void Clear() { properties.clear(); }

 private:
  struct Property {
    std::string type;
    uint32_t flags;
    std::vector<char> value;
  };
  static LV2_State_Status Store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                uint32_t type, uint32_t flags);
  static const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags);
  static char* AbstractPath(LV2_State_Map_Path_Handle handle, const char* path);
  static char* AbsolutePath(LV2_State_Map_Path_Handle handle, const char* path);
  static char* MakePath(LV2_State_Make_Path_Handle handle, const char* path);

  HostedPlugin* plugin = nullptr;  // during Save or Restore
  std::string uri;
  std::string folder;
  std::map<std::string, Property> properties;
  std::map<std::string, float> ports;
};

}  // namespace lv2test
