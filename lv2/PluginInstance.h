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
  PluginInstance(const PluginDescriptor& d, double sampleRate, const LV2_Feature* const* features);

  bool Ready() const { return host->Ready(); }

  void Connect(uint32_t port, void* data);

  void Activate() {
    host->Activate();
    capacity = files != nullptr ? files->capacity(host->Made()) : 0;
    active = true;
  }
  void Deactivate() { active = false; }

  void Run(uint32_t frames);

  // [worker] Loads, or frees what a load replaced.
  LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                         const void* data);

  // [audio] After a run: a finished load becomes the recording; what
  // it replaced goes back to the worker to be freed.
  LV2_Worker_Status Respond(uint32_t size, const void* data);

  // [host] The file, and a take that no file holds as a
  // WAV file in the state's folder (the one the last state save wrote, when
  // the take has not changed since), both as they were between two runs.
  // save() asks and waits up to about two blocks for run() to take the
  // request (TakeSaveRequest); when none does (the engine stopped, or the
  // instance inactive) it claims the module, so that a run meanwhile stays
  // silent and leaves the module alone, takes the request itself and lets
  // go. run() never waits. A take that cannot be stored fails the save
  // (LV2_STATE_ERR_NO_SPACE, LV2_STATE_ERR_NO_FEATURE without makePath).
  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                        const LV2_Feature* const* features);

  // [host] Not beside run(): the saved take (else the file) is loaded here, off the
  // audio thread, and becomes the recording before the next run; the
  // trigger ports' values then are no press.
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                           const LV2_Feature* const* features);

 private:
  // The host's largest run() in frames, when it tells one; 0 otherwise.
  int32_t MaxBlock(const LV2_Feature* const* features) const;

  void ReadEvents(uint32_t frames);

  // [audio] (or the save holding the module): marks that the module
  // is in use; false while a save has claimed it.
  bool Enter();
  void Leave() { access.fetch_and(~kInRun, std::memory_order_release); }
  // Holding the module: a finished load becomes the recording.
  void Adopt(WorkMessage message);
  // [audio] First in run(): hands a waiting save the take's state.
  void TakeSaveRequest();
  // Holding the module: fills saved as things are now and begins a copy of
  // a take that needs storing; false when none can begin yet.
  bool Capture();
  // [host] Stores saved; the take from its copy, or without one read
  // from the module (only while the save has claimed it).
  LV2_State_Status StoreState(LV2_State_Store_Function store, LV2_State_Handle handle,
                              const LV2_Feature* const* features);
  // [audio] A "Save" written and in place means its file holds the take.
  void CheckSaveLanded();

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

  const FileSupport* files;
  LV2_URID_Map* map = nullptr;
  std::unique_ptr<Uris> uris;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Logger logger{};  // the host's log (log:log), for a file that cannot be loaded
  std::unique_ptr<ModuleHost> host;
  int32_t events = -1;
  int32_t notifyPort = -1;
  const LV2_Atom_Sequence* input = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  LV2_Atom_Forge forge{};
  LV2_Atom_Forge_Frame notifyFrame{};
  bool tellFile = false;
  bool active = false;   // between activate and deactivate
  double rate;           // frames per second
  int32_t capacity = 0;  // frames a load reads into, as the module's buffers hold

  // Who uses the module: run() and the worker's responses hold kInRun while
  // they do; a state save asks (kAsked), run() answers (kTaken), or the
  // save claims the module (kClaimed) while no run holds it.
  static constexpr uint32_t kInRun = 1, kAsked = 2, kTaken = 4, kClaimed = 8;
  static constexpr double kSaveWaitBlocks = 2.0;
  static constexpr double kLeastSaveWait = 0.005;  // seconds
  static constexpr double kMostSaveWait = 0.1;     // seconds
  std::atomic<uint32_t> access{0};
  struct SavedState {
    char file[ModuleHost::kPathSize];
    bool unsaved;      // no file holds the take in memory
    int32_t frames;    // of the take
    uint32_t version;  // the take's (ModuleHost::TakeVersion)
    bool copied;       // files->beginCopy began a copy of it
  } saved{};
  // [host] (save and restore): the take file the last state save stored,
  // and the take version it holds.
  std::string stateTake;
  uint32_t stateVersion = 0;

  // [audio] The "Save" pressed last, until one of its saves lands.
  bool savePending = false;
  uint32_t saveWanted = 0;   // the first save number that holds the take
  uint32_t saveVersion = 0;  // the take's version at the press

  // [audio] Worker responses that came while a save held the module.
  static constexpr int32_t kMostDeferred = 4;
  WorkMessage deferred[kMostDeferred] = {};
  int32_t deferredCount = 0;
};

}  // namespace lv2host
