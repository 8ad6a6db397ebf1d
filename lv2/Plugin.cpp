/*
 * Bridges LV2's C function table to PluginInstance: the handle the host holds is a PluginInstance
 * pointer, which each callback casts back before forwarding the call. Instantiate hands that
 * object to the host and Cleanup destroys it. Worker and state calls take the same route, through
 * interfaces the host finds by URI.
 */
#include "Plugin.h"

#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <memory>

#include "PluginInstance.h"

namespace lv2host {

namespace {

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
  // The host passes back the address of the lv2 member, so this cast holds only while lv2 stays
  // the first member of PluginDescriptor.
  const auto* d = reinterpret_cast<const PluginDescriptor*>(descriptor);
  try {
    auto plugin = std::make_unique<PluginInstance>(*d, rate, features);
    // An instance that is not ready is destroyed here by its unique_ptr; release() leaves a ready
    // one to the host until Cleanup.
    return plugin->Ready() ? plugin.release() : nullptr;
  } catch (...) {
    // Whatever the constructor throws ends here, because an exception must not unwind into a host
    // calling through a C interface.
    return nullptr;  // no memory
  }
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
  static_cast<PluginInstance*>(instance)->Connect(port, data);
}

void Activate(LV2_Handle instance) { static_cast<PluginInstance*>(instance)->Activate(); }

void Run(LV2_Handle instance, uint32_t frames) { static_cast<PluginInstance*>(instance)->Run(frames); }

void Deactivate(LV2_Handle instance) { static_cast<PluginInstance*>(instance)->Deactivate(); }

void Cleanup(LV2_Handle instance) { delete static_cast<PluginInstance*>(instance); }

LV2_Worker_Status Work(LV2_Handle instance, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  return static_cast<PluginInstance*>(instance)->Work(respond, handle, size, data);
}

LV2_Worker_Status WorkResponse(LV2_Handle instance, uint32_t size, const void* data) {
  return static_cast<PluginInstance*>(instance)->Respond(size, data);
}

LV2_State_Status SaveState(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                           uint32_t, const LV2_Feature* const* features) {
  return static_cast<PluginInstance*>(instance)->Save(store, handle, features);
}

LV2_State_Status RestoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle handle, uint32_t, const LV2_Feature* const* features) {
  return static_cast<PluginInstance*>(instance)->Restore(retrieve, handle, features);
}

// The null is the optional end_run callback: nothing is to be done after a run's responses.
const LV2_Worker_Interface kWorker = {Work, WorkResponse, nullptr};
const LV2_State_Interface kState = {SaveState, RestoreState};

const void* ExtensionData(const char* uri) {
  // Compares text, since the host's URI string has its own address.
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kState;
  return nullptr;
}

// Without a file parameter a plug-in offers neither interface.
const void* NoExtensionData(const char*) { return nullptr; }

}  // namespace

PluginDescriptor MakeDescriptor(const char* uri, ModuleFactory factory, Layout layout,
                                const FileSupport* files) {
  // The inner braces follow LV2_Descriptor's field order. `uri` and `files` are kept as pointers,
  // so both must outlive the descriptor.
  return {{uri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup,
           files != nullptr ? ExtensionData : NoExtensionData},
          factory,
          layout,
          files};
}

}  // namespace lv2host
