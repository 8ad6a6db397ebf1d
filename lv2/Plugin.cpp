#include "Plugin.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace lv2host {

namespace {

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return *f;
  }
  return nullptr;
}

struct Uris {
  Uris(LV2_URID_Map* map, const char* pluginUri)
      : midiEvent(map->map(map->handle, LV2_MIDI__MidiEvent)),
        atomObject(map->map(map->handle, LV2_ATOM__Object)),
        atomBlank(map->map(map->handle, LV2_ATOM__Blank)),
        atomFloat(map->map(map->handle, LV2_ATOM__Float)),
        atomDouble(map->map(map->handle, LV2_ATOM__Double)),
        atomInt(map->map(map->handle, LV2_ATOM__Int)),
        timePosition(map->map(map->handle, LV2_TIME__Position)),
        timeBpm(map->map(map->handle, LV2_TIME__beatsPerMinute)),
        maxBlock(map->map(map->handle, LV2_BUF_SIZE__maxBlockLength)),
        atomPath(map->map(map->handle, LV2_ATOM__Path)),
        atomUrid(map->map(map->handle, LV2_ATOM__URID)),
        patchSet(map->map(map->handle, LV2_PATCH__Set)),
        patchGet(map->map(map->handle, LV2_PATCH__Get)),
        patchProperty(map->map(map->handle, LV2_PATCH__property)),
        patchValue(map->map(map->handle, LV2_PATCH__value)),
        fileName(map->map(map->handle, (std::string(pluginUri) + "#file_name").c_str())),
        take(map->map(map->handle, (std::string(pluginUri) + "#take").c_str())) {}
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
class Plugin {
 public:
  Plugin(const PluginDescriptor& d, double rate, const LV2_Feature* const* features) : files_(d.files) {
    const LV2_Feature* mapFeature = FindFeature(features, LV2_URID__map);
    if (mapFeature != nullptr) {
      map_ = static_cast<LV2_URID_Map*>(mapFeature->data);
      uris_ = std::make_unique<Uris>(map_, d.lv2.URI);
      lv2_atom_forge_init(&forge_, map_);
    }
    const LV2_Feature* schedule = FindFeature(features, LV2_WORKER__schedule);
    if (schedule != nullptr) schedule_ = static_cast<LV2_Worker_Schedule*>(schedule->data);
    host_ = std::make_unique<ModuleHost>(d.factory, rate, d.copies, MaxBlock(features));
    events_ = host_->PortOf(PortKind::kEvents);
    notifyPort_ = host_->PortOf(PortKind::kNotify);
  }

  bool Ready() const { return host_->Ready(); }

  void Connect(uint32_t port, void* data) {
    if (static_cast<int32_t>(port) == events_) input_ = static_cast<const LV2_Atom_Sequence*>(data);
    if (static_cast<int32_t>(port) == notifyPort_) notify_ = static_cast<LV2_Atom_Sequence*>(data);
    host_->Connect(port, data);
  }

  void Activate() { host_->Activate(); }

  void Run(uint32_t frames) {
    StartNotify();
    if (input_ != nullptr && uris_ != nullptr && frames > 0) ReadEvents(frames);
    host_->Run(frames);
    if (host_->TakeReload() && host_->File()[0] != '\0') Schedule(WorkMessage::kReload, host_->File());
    if (tellFile_) TellFile();
    if (notify_ != nullptr && uris_ != nullptr) lv2_atom_forge_pop(&forge_, &notifyFrame_);
  }

  // Worker thread: loads, or frees what a load replaced.
  LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                         const void* data) {
    if (size != sizeof(WorkMessage) || files_ == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    if (message.kind == WorkMessage::kDispose) {
      files_->dispose(message.job, message.replaced);
      return LV2_WORKER_SUCCESS;
    }
    message.job = files_->load(message.path, message.capacity);
    if (message.job == nullptr) return LV2_WORKER_ERR_NO_SPACE;
    if (respond(handle, sizeof message, &message) != LV2_WORKER_SUCCESS)
      files_->dispose(message.job, nullptr);
    return LV2_WORKER_SUCCESS;
  }

  // Audio thread, after a run: a finished load becomes the recording; what
  // it replaced goes back to the worker to be freed.
  LV2_Worker_Status Respond(uint32_t size, const void* data) {
    if (size != sizeof(WorkMessage) || files_ == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    const bool asFileName = message.kind == WorkMessage::kLoad;
    message.replaced = files_->adopt(*host_, message.job, asFileName);
    if (asFileName) {
      host_->SetTakeUnsaved(false);
      tellFile_ = true;
    }
    message.kind = WorkMessage::kDispose;
    if (schedule_ != nullptr) schedule_->schedule_work(schedule_->handle, sizeof message, &message);
    return LV2_WORKER_SUCCESS;
  }

  // Beside the audio thread: the file, and a take recorded since the last
  // save or load as a WAV file in the state's folder.
  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                        const LV2_Feature* const* features) {
    if (uris_ == nullptr || files_ == nullptr) return LV2_STATE_SUCCESS;
    const auto* mapPath = Feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const auto* makePath = Feature<LV2_State_Make_Path>(features, LV2_STATE__makePath);
    if (host_->File()[0] != '\0') StorePath(store, handle, mapPath, uris_->fileName, host_->File());
    if (host_->TakeUnsaved() && makePath != nullptr) {
      char* path = makePath->path(makePath->handle, "take.wav");
      if (path != nullptr && files_->writeTake(host_->Module(), path)) {
        StorePath(store, handle, mapPath, uris_->take, path);
      }
      std::free(path);
    }
    return LV2_STATE_SUCCESS;
  }

  // Not beside run(): the saved take (else the file) is loaded here, off the
  // audio thread, and becomes the recording before the next run.
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                           const LV2_Feature* const* features) {
    if (uris_ == nullptr || files_ == nullptr) return LV2_STATE_SUCCESS;
    const auto* mapPath = Feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const std::string file = RetrievePath(retrieve, handle, mapPath, uris_->fileName);
    const std::string take = RetrievePath(retrieve, handle, mapPath, uris_->take);
    const std::string& load = take.empty() ? file : take;
    if (load.empty()) return LV2_STATE_SUCCESS;
    void* job = files_->load(load.c_str(), files_->capacity(host_->Module()));
    if (job == nullptr) return LV2_STATE_ERR_UNKNOWN;
    host_->SetFile(load.c_str());
    void* replaced = files_->adopt(*host_, job, true);
    files_->dispose(job, replaced);
    host_->SetFile(file.c_str());
    host_->SetTakeUnsaved(!take.empty());
    tellFile_ = true;
    return LV2_STATE_SUCCESS;
  }

 private:
  // The host's largest run() in frames, when it tells one; 0 otherwise.
  int32_t MaxBlock(const LV2_Feature* const* features) const {
    const LV2_Feature* optionsFeature = FindFeature(features, LV2_OPTIONS__options);
    if (uris_ == nullptr || optionsFeature == nullptr) return 0;
    for (auto* o = static_cast<const LV2_Options_Option*>(optionsFeature->data); o->key != 0; ++o) {
      if (o->key == uris_->maxBlock && o->type == uris_->atomInt && o->size == sizeof(int32_t)) {
        return *static_cast<const int32_t*>(o->value);
      }
    }
    return 0;
  }

  void ReadEvents(uint32_t frames) {
    LV2_ATOM_SEQUENCE_FOREACH(input_, ev) {
      const auto frame = static_cast<uint32_t>(ev->time.frames < 0 ? 0 : ev->time.frames);
      const uint32_t at = frame < frames ? frame : frames - 1;
      if (ev->body.type == uris_->midiEvent) {
        ReadMidi(at, reinterpret_cast<const uint8_t*>(ev + 1), ev->body.size);
      } else if (ev->body.type == uris_->atomObject || ev->body.type == uris_->atomBlank) {
        ReadObject(at, reinterpret_cast<const LV2_Atom_Object*>(&ev->body));
      }
    }
  }

  void ReadMidi(uint32_t frame, const uint8_t* msg, uint32_t size) {
    if (size < 3) return;
    const uint8_t status = msg[0] & 0xF0;
    if (status == LV2_MIDI_MSG_NOTE_ON && msg[2] > 0) {
      host_->AddNote(frame, msg[1], true);
    } else if (status == LV2_MIDI_MSG_NOTE_OFF || status == LV2_MIDI_MSG_NOTE_ON) {
      host_->AddNote(frame, msg[1], false);
    }
  }

  template <typename T>
  static const T* Feature(const LV2_Feature* const* features, const char* uri) {
    const LV2_Feature* f = FindFeature(features, uri);
    return f != nullptr ? static_cast<const T*>(f->data) : nullptr;
  }

  void StorePath(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_State_Map_Path* mapPath,
                 LV2_URID key, const char* path) {
    char* abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path) : nullptr;
    const char* value = abstract != nullptr ? abstract : path;
    store(handle, key, value, std::strlen(value) + 1, uris_->atomPath,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    std::free(abstract);
  }

  std::string RetrievePath(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                           const LV2_State_Map_Path* mapPath, LV2_URID key) {
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const auto* value = static_cast<const char*>(retrieve(handle, key, &size, &type, &flags));
    if (value == nullptr || type != uris_->atomPath || size == 0) return {};
    const std::string stored(value, strnlen(value, size));
    char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
    std::string path = absolute != nullptr ? absolute : stored;
    std::free(absolute);
    return path;
  }

  void Schedule(WorkMessage::Kind kind, const char* path) {
    if (schedule_ == nullptr || files_ == nullptr) return;
    WorkMessage message{};
    message.kind = kind;
    message.capacity = files_->capacity(host_->Module());
    std::memcpy(message.path, path, std::min(std::strlen(path), sizeof message.path - 1));
    schedule_->schedule_work(schedule_->handle, sizeof message, &message);
  }

  void StartNotify() {
    if (notify_ == nullptr || uris_ == nullptr) return;
    const uint32_t capacity = notify_->atom.size;
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), capacity);
    lv2_atom_forge_sequence_head(&forge_, &notifyFrame_, 0);
  }

  // The file parameter's value, for the host's display.
  void TellFile() {
    if (notify_ == nullptr || uris_ == nullptr) return;
    tellFile_ = false;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&forge_, 0);
    lv2_atom_forge_object(&forge_, &frame, 0, uris_->patchSet);
    lv2_atom_forge_key(&forge_, uris_->patchProperty);
    lv2_atom_forge_urid(&forge_, uris_->fileName);
    lv2_atom_forge_key(&forge_, uris_->patchValue);
    lv2_atom_forge_path(&forge_, host_->File(), static_cast<uint32_t>(std::strlen(host_->File())));
    lv2_atom_forge_pop(&forge_, &frame);
  }

  void ReadObject(uint32_t frame, const LV2_Atom_Object* object) {
    if (object->body.otype == uris_->patchGet) {
      tellFile_ = files_ != nullptr;
      return;
    }
    if (object->body.otype == uris_->patchSet) {
      const LV2_Atom* property = nullptr;
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(object, uris_->patchProperty, &property, uris_->patchValue, &value, 0);
      if (property == nullptr || property->type != uris_->atomUrid || value == nullptr ||
          value->type != uris_->atomPath ||
          reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris_->fileName) {
        return;
      }
      char path[ModuleHost::kPathSize] = {};
      std::memcpy(path, value + 1, std::min<size_t>(value->size, sizeof path - 1));
      Schedule(WorkMessage::kLoad, path);
      return;
    }
    if (object->body.otype != uris_->timePosition) return;
    const LV2_Atom* bpm = nullptr;
    lv2_atom_object_get(object, uris_->timeBpm, &bpm, 0);
    if (bpm == nullptr) return;
    if (bpm->type == uris_->atomFloat)
      host_->AddTempo(frame, reinterpret_cast<const LV2_Atom_Float*>(bpm)->body);
    if (bpm->type == uris_->atomDouble) {
      host_->AddTempo(frame, reinterpret_cast<const LV2_Atom_Double*>(bpm)->body);
    }
  }

  const FileSupport* files_;
  LV2_URID_Map* map_ = nullptr;
  std::unique_ptr<Uris> uris_;
  LV2_Worker_Schedule* schedule_ = nullptr;
  std::unique_ptr<ModuleHost> host_;
  int32_t events_ = -1;
  int32_t notifyPort_ = -1;
  const LV2_Atom_Sequence* input_ = nullptr;
  LV2_Atom_Sequence* notify_ = nullptr;
  LV2_Atom_Forge forge_{};
  LV2_Atom_Forge_Frame notifyFrame_{};
  bool tellFile_ = false;
};

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
  const auto* d = reinterpret_cast<const PluginDescriptor*>(descriptor);
  try {
    auto plugin = std::make_unique<Plugin>(*d, rate, features);
    return plugin->Ready() ? plugin.release() : nullptr;
  } catch (...) {
    return nullptr;  // no memory
  }
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
  static_cast<Plugin*>(instance)->Connect(port, data);
}

void Activate(LV2_Handle instance) { static_cast<Plugin*>(instance)->Activate(); }

void Run(LV2_Handle instance, uint32_t frames) { static_cast<Plugin*>(instance)->Run(frames); }

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle instance) { delete static_cast<Plugin*>(instance); }

LV2_Worker_Status Work(LV2_Handle instance, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  return static_cast<Plugin*>(instance)->Work(respond, handle, size, data);
}

LV2_Worker_Status WorkResponse(LV2_Handle instance, uint32_t size, const void* data) {
  return static_cast<Plugin*>(instance)->Respond(size, data);
}

LV2_State_Status SaveState(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                           uint32_t, const LV2_Feature* const* features) {
  return static_cast<Plugin*>(instance)->Save(store, handle, features);
}

LV2_State_Status RestoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle handle, uint32_t, const LV2_Feature* const* features) {
  return static_cast<Plugin*>(instance)->Restore(retrieve, handle, features);
}

const LV2_Worker_Interface kWorker = {Work, WorkResponse, nullptr};
const LV2_State_Interface kState = {SaveState, RestoreState};

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kState;
  return nullptr;
}

// Without a file parameter a plug-in offers neither interface.
const void* NoExtensionData(const char*) { return nullptr; }

}  // namespace

PluginDescriptor MakeDescriptor(const char* uri, ModuleFactory factory, int32_t copies,
                                const FileSupport* files) {
  return {{uri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup,
           files != nullptr ? ExtensionData : NoExtensionData},
          factory,
          copies,
          files};
}

}  // namespace lv2host
