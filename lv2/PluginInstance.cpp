/*
 * Carries one plug-in instance through its runs and turns the atom input into calls on the
 * ModuleHost. A run opens the notify sequence, queues the input events with their frames, and then
 * tries to hold the module through the bits in `access`. While it holds the module it adopts
 * deferred loads, answers a waiting state save and checks for a landed "Save", all before the
 * module runs. File names set by the host and reload presses leave as WorkMessages for the worker.
 * A load it finishes comes back between runs and is adopted then, or in a later run if a save
 * holds the module.
 */
#include "PluginInstance.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstring>

namespace lv2host {

// The list ends at its null entry, and a null list counts as empty. URIs are compared as text
// because the host's strings have addresses of their own.
const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return *f;
  }
  return nullptr;
}

// Maps everything once, so that a run compares integers and needs no strings. The last two keys
// belong to the plug-in: for the URI urn:x the file parameter is urn:x#file_name. State is stored
// under them, so changing a suffix orphans the paths in saved sessions.
Uris::Uris(LV2_URID_Map* map, const char* pluginUri)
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

// The map comes first: MaxBlock needs `uris` to recognise the option, and the host is built with
// its answer. Without a map `uris` stays null, and the event input, the notify output and the
// state calls do nothing.
PluginInstance::PluginInstance(const PluginDescriptor& d, double sampleRate,
                               const LV2_Feature* const* features)
    : files(d.files), rate(sampleRate) {
  const LV2_Feature* mapFeature = FindFeature(features, LV2_URID__map);
  if (mapFeature != nullptr) {
    map = static_cast<LV2_URID_Map*>(mapFeature->data);
    uris = std::make_unique<Uris>(map, d.lv2.URI);
    lv2_atom_forge_init(&forge, map);
  }
  // Without the host's log the logger writes to stderr.
  const LV2_Feature* log = FindFeature(features, LV2_LOG__log);
  lv2_log_logger_init(&logger, map, log != nullptr ? static_cast<LV2_Log_Log*>(log->data) : nullptr);
  const LV2_Feature* workerFeature = FindFeature(features, LV2_WORKER__schedule);
  if (workerFeature != nullptr) schedule = static_cast<LV2_Worker_Schedule*>(workerFeature->data);
  host = std::make_unique<ModuleHost>(d.factory, sampleRate, d.layout, MaxBlock(features));
  events = host->PortOf(PortKind::kEvents);
  notifyPort = host->PortOf(PortKind::kNotify);
  // Read here as well as in Activate, so that a state restore before the first activation has a
  // size to load into.
  if (files != nullptr && host->Ready()) capacity = files->capacity(host->Made());
}

// The two atom ports are remembered here and also passed on to the ModuleHost like the others.
void PluginInstance::Connect(uint32_t port, void* data) {
  if (static_cast<int32_t>(port) == events) input = static_cast<const LV2_Atom_Sequence*>(data);
  if (static_cast<int32_t>(port) == notifyPort) notify = static_cast<LV2_Atom_Sequence*>(data);
  host->Connect(port, data);
}

void PluginInstance::Run(uint32_t frames) {
  // Comes first because TellFile appends to the sequence opened here, and the pop at the end of
  // the run closes it.
  StartNotify();
  // Events are queued before the module is entered, so they are read even in a run that a save
  // silences. ReadEvents needs at least one frame, since it clamps to `frames - 1`, which would
  // wrap at 0.
  if (input != nullptr && uris != nullptr && frames > 0) ReadEvents(frames);
  if (!Enter()) {
    host->Skip(frames);  // a state save holds the module for a moment
  } else {
    // In order of arrival and ahead of the save request, so that the state being saved includes
    // the loads that waited.
    for (int32_t d = 0; d < deferredCount; ++d) Adopt(deferred[d]);
    deferredCount = 0;
    if ((access.load(std::memory_order_relaxed) & kAsked) != 0) TakeSaveRequest();
    if (files != nullptr) CheckSaveLanded();
    // Both numbers are read before the module runs, because a press shows up after the run in
    // which it may already have queued its save.
    const uint32_t version = host->TakeVersion();
    const uint32_t issued = files != nullptr ? files->savesIssued(host->Made()) : 0;
    host->Run(frames);
    if (host->TakeSavePress()) {
      // The press's save, or one after it, holds the take as it was here.
      savePending = true;
      // With 6 saves issued before the run, number 7 is awaited: a landed 6 leaves the press
      // pending, a landed 7 or 8 settles it in CheckSaveLanded.
      saveWanted = issued + 1;
      saveVersion = version;
    }
    // A reload without a file name is ignored. As kReload it keeps the current name when adopted,
    // whereas kLoad replaces it.
    if (host->TakeReload() && host->File()[0] != '\0') Schedule(WorkMessage::kReload, host->File());
    Leave();
  }
  if (tellFile) TellFile();
  if (notify != nullptr && uris != nullptr) lv2_atom_forge_pop(&forge, &notifyFrame);
}

// The host's largest run() in frames, when it tells one; 0 otherwise.
int32_t PluginInstance::MaxBlock(const LV2_Feature* const* features) const {
  const LV2_Feature* optionsFeature = FindFeature(features, LV2_OPTIONS__options);
  if (uris == nullptr || optionsFeature == nullptr) return 0;
  // The options array ends at key 0. Type and size are both checked before the value is read as an
  // int32_t.
  for (auto* o = static_cast<const LV2_Options_Option*>(optionsFeature->data); o->key != 0; ++o) {
    if (o->key == uris->maxBlock && o->type == uris->atomInt && o->size == sizeof(int32_t)) {
      return *static_cast<const int32_t*>(o->value);
    }
  }
  return 0;
}

void PluginInstance::ReadEvents(uint32_t frames) {
  LV2_ATOM_SEQUENCE_FOREACH(input, ev) {
    // Times outside the block are pulled to its edges: in a run of 64 frames, an event at -3 lands
    // on frame 0 and one at 70 on frame 63.
    const auto frame = static_cast<uint32_t>(ev->time.frames < 0 ? 0 : ev->time.frames);
    const uint32_t at = frame < frames ? frame : frames - 1;
    if (ev->body.type == uris->midiEvent) {
      // The MIDI bytes follow the event header directly, hence `ev + 1`; an object starts at the
      // event's body, whose atom header is part of it.
      ReadMidi(at, reinterpret_cast<const uint8_t*>(ev + 1), ev->body.size);
    } else if (ev->body.type == uris->atomObject || ev->body.type == uris->atomBlank) {
      ReadObject(at, reinterpret_cast<const LV2_Atom_Object*>(&ev->body));
    }
  }
}

// A plain fetch_or would set kInRun even beside a claim. The exchange reloads `seen` when it
// fails, so a claim made meanwhile is noticed. A request does not block entry: 2 (kAsked) becomes
// 3, and the save, which claims by exchanging exactly 2, then fails until the run leaves or takes
// the request.
bool PluginInstance::Enter() {
  uint32_t seen = access.load(std::memory_order_relaxed);
  do {
    if ((seen & kClaimed) != 0) return false;
  } while (!access.compare_exchange_weak(seen, seen | kInRun, std::memory_order_acquire,
                                         std::memory_order_relaxed));
  return true;
}

// Notes of every channel; velocity sets no level (the module's Gate is on
// or off). All Notes Off and the mode messages after it (omni, mono, poly)
// let every key go; All Sound Off silences at once.
void PluginInstance::ReadMidi(uint32_t frame, const uint8_t* msg, uint32_t size) {
  // Shorter messages, such as program change or clock, carry nothing used here.
  if (size < 3) return;
  // Drops the channel: 0x93 becomes 0x90, a note on.
  const uint8_t status = msg[0] & 0xF0;
  const uint8_t key = msg[1] & 0x7F;
  // A note on with velocity 0 is a note off by MIDI convention and falls to the next branch.
  if (status == LV2_MIDI_MSG_NOTE_ON && msg[2] > 0) {
    host->AddNote(frame, key, true);
  } else if (status == LV2_MIDI_MSG_NOTE_OFF || status == LV2_MIDI_MSG_NOTE_ON) {
    host->AddNote(frame, key, false);
  } else if (status == LV2_MIDI_MSG_CONTROLLER && msg[1] == LV2_MIDI_CTL_ALL_SOUNDS_OFF) {
    host->AddAllOff(frame, true);
  } else if (status == LV2_MIDI_MSG_CONTROLLER && msg[1] >= LV2_MIDI_CTL_ALL_NOTES_OFF && msg[1] <= 0x7F) {
    // Controllers 123 to 127 arrive here; 121 and 122 match neither test and are ignored.
    host->AddAllOff(frame, false);
  }
}

void PluginInstance::Schedule(WorkMessage::Kind kind, const char* path) {
  if (schedule == nullptr || files == nullptr) return;
  WorkMessage message{};
  message.kind = kind;
  message.capacity = capacity;
  // The message starts zeroed and at most size - 1 bytes are copied, so the path stays terminated;
  // a longer one is cut.
  std::memcpy(message.path, path, std::min(std::strlen(path), sizeof message.path - 1));
  schedule->schedule_work(schedule->handle, sizeof message, &message);
}

void PluginInstance::StartNotify() {
  if (notify == nullptr || uris == nullptr) return;
  // The host leaves the buffer's capacity in the atom's size. It must be read before the sequence
  // head overwrites it.
  const uint32_t room = notify->atom.size;  // bytes
  lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify), room);
  lv2_atom_forge_sequence_head(&forge, &notifyFrame, 0);
}

// The file parameter's value, for the host's display.
void PluginInstance::TellFile() {
  // Returning before the flag is cleared keeps the news pending until a notify port is connected.
  if (notify == nullptr || uris == nullptr) return;
  tellFile = false;
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_frame_time(&forge, 0);
  lv2_atom_forge_object(&forge, &frame, 0, uris->patchSet);
  lv2_atom_forge_key(&forge, uris->patchProperty);
  lv2_atom_forge_urid(&forge, uris->fileName);
  lv2_atom_forge_key(&forge, uris->patchValue);
  lv2_atom_forge_path(&forge, host->File(), static_cast<uint32_t>(std::strlen(host->File())));
  lv2_atom_forge_pop(&forge, &frame);
}

void PluginInstance::ReadObject(uint32_t frame, const LV2_Atom_Object* object) {
  if (object->body.otype == uris->patchGet) {
    // Any Get is answered with the file name, whatever property it asks for, at the end of this
    // run.
    tellFile = files != nullptr;
    return;
  }
  if (object->body.otype == uris->patchSet) {
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris->patchProperty, &property, uris->patchValue, &value, 0);
    // A Set counts when it names the file parameter and carries a path atom; anything else is
    // ignored.
    if (property == nullptr || property->type != uris->atomUrid || value == nullptr ||
        value->type != uris->atomPath ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris->fileName) {
      return;
    }
    char path[ModuleHost::kPathSize] = {};
    // The text follows the atom header. The zeroed buffer terminates it even if the atom's size
    // leaves out the final null.
    std::memcpy(path, value + 1, std::min<size_t>(value->size, sizeof path - 1));
    Schedule(WorkMessage::kLoad, path);
    return;
  }
  if (object->body.otype != uris->timePosition) return;
  const LV2_Atom* bpm = nullptr;
  lv2_atom_object_get(object, uris->timeBpm, &bpm, 0);
  // A position without a tempo queues no tempo change.
  if (bpm == nullptr) return;
  if (bpm->type == uris->atomFloat) host->AddTempo(frame, reinterpret_cast<const LV2_Atom_Float*>(bpm)->body);
  if (bpm->type == uris->atomDouble) {
    host->AddTempo(frame, reinterpret_cast<const LV2_Atom_Double*>(bpm)->body);
  }
}

}  // namespace lv2host
