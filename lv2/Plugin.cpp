#include "Plugin.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <memory>
#include <new>

namespace lv2host {

namespace {

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return *f;
  }
  return nullptr;
}

struct Uris {
  explicit Uris(LV2_URID_Map* map)
      : midiEvent(map->map(map->handle, LV2_MIDI__MidiEvent)),
        atomObject(map->map(map->handle, LV2_ATOM__Object)),
        atomBlank(map->map(map->handle, LV2_ATOM__Blank)),
        atomFloat(map->map(map->handle, LV2_ATOM__Float)),
        atomDouble(map->map(map->handle, LV2_ATOM__Double)),
        atomInt(map->map(map->handle, LV2_ATOM__Int)),
        timePosition(map->map(map->handle, LV2_TIME__Position)),
        timeBpm(map->map(map->handle, LV2_TIME__beatsPerMinute)),
        maxBlock(map->map(map->handle, LV2_BUF_SIZE__maxBlockLength)) {}
  LV2_URID midiEvent, atomObject, atomBlank, atomFloat, atomDouble, atomInt, timePosition, timeBpm, maxBlock;
};

// One plug-in instance: the module's host and what the atom input carries.
class Plugin {
 public:
  Plugin(const PluginDescriptor& d, double rate, const LV2_Feature* const* features) {
    const LV2_Feature* mapFeature = FindFeature(features, LV2_URID__map);
    if (mapFeature != nullptr) {
      map_ = static_cast<LV2_URID_Map*>(mapFeature->data);
      uris_ = std::make_unique<Uris>(map_);
    }
    host_ = std::make_unique<ModuleHost>(d.factory, rate, d.copies, MaxBlock(features));
    events_ = host_->PortOf(PortKind::kEvents);
  }

  bool Ready() const { return host_->Ready(); }

  void Connect(uint32_t port, void* data) {
    if (static_cast<int32_t>(port) == events_) input_ = static_cast<const LV2_Atom_Sequence*>(data);
    host_->Connect(port, data);
  }

  void Activate() { host_->Activate(); }

  void Run(uint32_t frames) {
    if (input_ != nullptr && uris_ != nullptr && frames > 0) ReadEvents(frames);
    host_->Run(frames);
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

  void ReadObject(uint32_t frame, const LV2_Atom_Object* object) {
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

  LV2_URID_Map* map_ = nullptr;
  std::unique_ptr<Uris> uris_;
  std::unique_ptr<ModuleHost> host_;
  int32_t events_ = -1;
  const LV2_Atom_Sequence* input_ = nullptr;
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

const void* ExtensionData(const char*) { return nullptr; }

}  // namespace

PluginDescriptor MakeDescriptor(const char* uri, ModuleFactory factory, int32_t copies) {
  return {
      {uri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData}, factory, copies};
}

}  // namespace lv2host
