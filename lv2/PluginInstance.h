// One LV2 plug-in instance: the module's host (ModuleHost) and what the
// atom ports carry (MIDI notes, the host's time position, the file
// parameter), with the worker and state interfaces of a module that has
// file work (FileSupport). PluginInstance.cpp holds the run and the atom
// input, PluginFiles.cpp the worker and the state.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ModuleHost.h"
#include "Plugin.h"

namespace lv2host {

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri);

struct Uris {
  Uris(LV2_URID_Map* map, const char* pluginUri);
  LV2_URID midiEvent, atomObject, atomBlank, atomFloat, atomDouble, atomInt, timePosition, timeBpm, maxBlock;
  LV2_URID atomPath, atomUrid, patchSet, patchGet, patchProperty, patchValue;
  LV2_URID fileName;  // the file parameter
  LV2_URID take;      // state: the take saved beside the session
};

// What run() hands the worker, and the worker back: a fixed record.
struct WorkMessage {
  enum Kind : int32_t { kLoad, kReload, kDispose } kind;
  int32_t capacity;  // frames, for a load
  void* job;         // a finished load; with kDispose the job to free
  void* replaced;    // kDispose: the sample memory the load replaced
  char path[ModuleHost::kPathSize];
};

// One plug-in instance: the module's host and what the atom input carries.
class PluginInstance {
 public:
  PluginInstance(const PluginDescriptor& d, double rate, const LV2_Feature* const* features);

  bool Ready() const { return host_->Ready(); }

  void Connect(uint32_t port, void* data);

  void Activate() {
    host_->Activate();
    active_ = true;
  }
  void Deactivate() { active_ = false; }

  void Run(uint32_t frames);

  // Worker thread: loads, or frees what a load replaced.
  LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                         const void* data);

  // Audio thread, after a run: a finished load becomes the recording; what
  // it replaced goes back to the worker to be freed.
  LV2_Worker_Status Respond(uint32_t size, const void* data);

  // Beside the audio thread: the file, and a take recorded since the last
  // save or load as a WAV file in the state's folder, both as they were at
  // the start of one run. While the instance is active, run() takes them
  // (TakeSaveRequest) and save() waits for it up to kSaveWaitMs, sleeping;
  // when no run comes in that time it stores nothing and fails, since the
  // file too may change in any run. Inactive, no run can come: save()
  // reads them itself.
  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                        const LV2_Feature* const* features);

  // Not beside run(): the saved take (else the file) is loaded here, off the
  // audio thread, and becomes the recording before the next run.
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                           const LV2_Feature* const* features);

 private:
  // The host's largest run() in frames, when it tells one; 0 otherwise.
  int32_t MaxBlock(const LV2_Feature* const* features) const;

  void ReadEvents(uint32_t frames);

  // Audio thread, first in run(): hands a waiting save the file, whether the
  // take is unsaved and the copy of the take, as they are now.
  void TakeSaveRequest();
  // The state of one instant: saved_ as run() filled it (`fromRun`), else
  // read here while no run can come.
  LV2_State_Status StoreState(LV2_State_Store_Function store, LV2_State_Handle handle,
                              const LV2_Feature* const* features, bool fromRun);

  void ReadMidi(uint32_t frame, const uint8_t* msg, uint32_t size);

  template <typename T>
  static const T* Feature(const LV2_Feature* const* features, const char* uri) {
    const LV2_Feature* f = FindFeature(features, uri);
    return f != nullptr ? static_cast<const T*>(f->data) : nullptr;
  }

  void StorePath(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_State_Map_Path* mapPath,
                 LV2_URID key, const char* path);

  std::string RetrievePath(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                           const LV2_State_Map_Path* mapPath, LV2_URID key);

  void Schedule(WorkMessage::Kind kind, const char* path);

  void StartNotify();

  // The file parameter's value, for the host's display.
  void TellFile();

  void ReadObject(uint32_t frame, const LV2_Atom_Object* object);

  const FileSupport* files_;
  LV2_URID_Map* map_ = nullptr;
  std::unique_ptr<Uris> uris_;
  LV2_Worker_Schedule* schedule_ = nullptr;
  LV2_Log_Logger logger_{};  // the host's log (log:log), for a file that cannot be loaded
  std::unique_ptr<ModuleHost> host_;
  int32_t events_ = -1;
  int32_t notifyPort_ = -1;
  const LV2_Atom_Sequence* input_ = nullptr;
  LV2_Atom_Sequence* notify_ = nullptr;
  LV2_Atom_Forge forge_{};
  LV2_Atom_Forge_Frame notifyFrame_{};
  bool tellFile_ = false;
  bool active_ = false;  // between activate and deactivate

  // The save request: save() asks, run() takes it (kTaking while it fills
  // saved_).
  enum SaveStage : int32_t { kNoSave, kAsked, kTaking, kTaken };
  static constexpr int32_t kSaveWaitMs = 2000;
  std::atomic<int32_t> saveStage_{kNoSave};
  struct SavedState {
    char file[ModuleHost::kPathSize];
    bool unsaved;  // the take in memory was recorded since the last save or load
    bool copied;   // files_->beginCopy began a copy of it
  } saved_{};
};

}  // namespace lv2host
