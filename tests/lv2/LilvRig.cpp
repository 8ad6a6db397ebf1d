/*
 * Runs a built LV2 plug-in block by block as a host would, and beside it a twin that plans the
 * same ports and drives the module directly through modhost. HostedPlugin owns the port buffers,
 * forges events into an atom sequence, and counts the heap use of the plug-in's run and work
 * responses. HostLayerTwin reads those same port values and pending events, splits the block where
 * they fall, and turns them into pin changes. For a given block the twin must run first, because
 * HostedPlugin::Run ends by clearing the pending events.
 */
#include "LilvRig.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "AllocationCounter.h"
#include "TestPaths.h"

namespace lv2test {

namespace {

// HostLayerTwin::Run also cuts its segments to this length, since its instance is set up with it
// as block size.
constexpr int32_t kBlock = 1024;     // the plug-in's block size without the host telling one
// Counted in 8-byte words, which keeps the start of each buffer aligned as atoms require.
constexpr size_t kAtomWords = 8192;  // 64 KiB per atom port

}  // namespace

// One world for the whole process, built on the first call and never freed, so plug-in pointers
// taken from it stay valid in every HostedPlugin.
LilvWorld* World() {
  static LilvWorld* world = [] {
    LilvWorld* w = lilv_world_new();
    // The trailing slash matters: lilv takes a bundle URI as a directory, and relative references
    // inside the bundle resolve against it.
    for (const char* bundle : {"lv2/Loopcatch.lv2/", "lv2/Sifter.lv2/"}) {
      LilvNode* uri = lilv_new_file_uri(w, nullptr, testpaths::Built(bundle).c_str());
      lilv_world_load_bundle(w, uri);
      lilv_node_free(uri);
    }
    return w;
  }();
  return world;
}

// The structs point back into this object (handle to this, feature.data to map), so it has to stay
// at its address for as long as a plug-in holds the features.
UridMap::UridMap() {
  map.handle = this;
  map.map = &UridMap::MapThunk;
  feature.URI = LV2_URID__map;
  feature.data = &map;
  unmap.handle = this;
  unmap.unmap = &UridMap::UnmapThunk;
}

// URIDs count from 1 and 0 is reserved by LV2, hence the shift by one; 0 or an id not yet handed
// out gives null.
const char* UridMap::Unmap(LV2_URID urid) const {
  const std::lock_guard<std::mutex> lock(mutex);
  return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
}

const char* UridMap::UnmapThunk(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  return static_cast<UridMap*>(handle)->Unmap(urid);
}

// The new id is computed before the insertion: the first URI gets 1, the second 2, and a URI seen
// before keeps its id because emplace then changes nothing. uris stores the address of the map's
// own key, which later insertions do not move.
LV2_URID UridMap::Map(const char* uri) {
  const std::lock_guard<std::mutex> lock(mutex);
  auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
  if (added) uris.push_back(&it->first);
  return it->second;
}

LV2_URID UridMap::MapThunk(LV2_URID_Map_Handle handle, const char* uri) {
  return static_cast<UridMap*>(handle)->Map(uri);
}

// Sets up in the order LV2 demands: find the plug-in, size the buffers, instantiate with the
// features, connect each port, activate. Throws std::runtime_error when the plug-in is not found
// or refuses to instantiate.
HostedPlugin::HostedPlugin(const std::string& uri, std::vector<const LV2_Feature*> extra, double rate) {
  LilvWorld* world = World();
  LilvNode* uriNode = lilv_new_uri(world, uri.c_str());
  const ::LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
  plugin = found;
  lilv_node_free(uriNode);
  if (found == nullptr) throw std::runtime_error("no plug-in " + uri);
  LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
  LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
  const uint32_t n = lilv_plugin_get_num_ports(found);
  ports.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(found, i);
    Port& p = ports[i];
    p.symbol = lilv_node_as_string(lilv_port_get_symbol(found, port));
    p.audio = lilv_port_is_a(found, port, audioClass);
    p.input = lilv_port_is_a(found, port, inputClass);
    // An audio port gets room for the longest run, any other a single float. An atom port has that
    // float too, but is connected to events or notify instead.
    p.data.assign(p.audio ? kMaxFrames : 1, 0.0f);
    if (lilv_port_is_a(found, port, atomClass)) {
      (p.input ? eventsPort : notifyPort) = static_cast<int32_t>(i);
    } else if (!p.audio) {
      // Stays null for a port without a default, which then keeps its 0; lilv hands over ownership
      // of the node, so it is freed here.
      LilvNode* def = nullptr;
      lilv_port_get_range(found, port, &def, nullptr, nullptr);
      if (def != nullptr) p.data[0] = lilv_node_as_float(def);
      lilv_node_free(def);
    }
  }
  lilv_node_free(audioClass);
  lilv_node_free(inputClass);
  lilv_node_free(atomClass);
  events.assign(kAtomWords, 0);
  notify.assign(kAtomWords, 0);
  // The forge maps its atom types through urids, so this comes before ClearEvents, which already
  // writes a sequence head with it.
  lv2_atom_forge_init(&forge, urids.Raw());
  ClearEvents();
  schedule.handle = this;
  schedule.schedule_work = &HostedPlugin::Schedule;
  scheduleFeature.URI = LV2_WORKER__schedule;
  scheduleFeature.data = &schedule;
  extra.insert(extra.begin(), &scheduleFeature);
  extra.insert(extra.begin(), urids.Feature());
  // LV2 reads the feature array up to a null entry, so this one must be added last.
  extra.push_back(nullptr);
  instance = lilv_plugin_instantiate(found, rate, extra.data());
  if (instance == nullptr) throw std::runtime_error("cannot instantiate " + uri);
  // Null for a plug-in without the worker interface; DrainWork then does nothing.
  worker = static_cast<const LV2_Worker_Interface*>(
      lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
  for (uint32_t i = 0; i < n; ++i) {
    // The plug-in keeps these raw addresses from here on, so none of the vectors may be resized
    // afterwards.
    void* data = static_cast<int32_t>(i) == eventsPort   ? static_cast<void*>(events.data())
                 : static_cast<int32_t>(i) == notifyPort ? static_cast<void*>(notify.data())
                                                         : static_cast<void*>(ports[i].data.data());
    lilv_instance_connect_port(instance, i, data);
  }
  lilv_instance_activate(instance);
}

HostedPlugin::~HostedPlugin() {
  if (instance == nullptr) return;
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

uint32_t HostedPlugin::Index(const std::string& symbol) const {
  for (uint32_t i = 0; i < ports.size(); ++i) {
    if (ports[i].symbol == symbol) return i;
  }
  throw std::runtime_error("no port " + symbol);
}

// Starts an empty event sequence for the next run. Its frame is left open, so each forged event
// adds to the sequence's size. The notify atom is set to type 0 with the room after its header as
// size, 65536 - 8 = 65528 bytes, which is how an LV2 plug-in learns the capacity of an output atom
// port.
void HostedPlugin::ClearEvents() {
  pending.clear();
  lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(events.data()), events.size() * 8);
  lv2_atom_forge_sequence_head(&forge, &sequence, 0);
  auto* notifyAtom = reinterpret_cast<LV2_Atom*>(notify.data());
  notifyAtom->type = 0;
  notifyAtom->size = static_cast<uint32_t>(notify.size() * 8 - sizeof(LV2_Atom));
}

// Writes the note for the plug-in and records it in pending for the twin. Events must be added in
// rising frame order, since both the sequence and the twin's walk through pending rely on it.
void HostedPlugin::Note(uint32_t frame, int32_t note, bool on) {
  const uint8_t msg[3] = {static_cast<uint8_t>(on ? LV2_MIDI_MSG_NOTE_ON : LV2_MIDI_MSG_NOTE_OFF),
                          static_cast<uint8_t>(note), 100};
  lv2_atom_forge_frame_time(&forge, frame);
  lv2_atom_forge_atom(&forge, sizeof msg, urids.Map(LV2_MIDI__MidiEvent));
  lv2_atom_forge_write(&forge, msg, sizeof msg);
  pending.push_back({frame, note, on, 0.0});
}

// Reaches the plug-in only: nothing goes into pending, so the twin does not follow these messages.
void HostedPlugin::Midi(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
  const uint8_t msg[3] = {status, data1, data2};
  lv2_atom_forge_frame_time(&forge, frame);
  lv2_atom_forge_atom(&forge, sizeof msg, urids.Map(LV2_MIDI__MidiEvent));
  lv2_atom_forge_write(&forge, msg, sizeof msg);
}

void HostedPlugin::Tempo(uint32_t frame, double bpm) {
  lv2_atom_forge_frame_time(&forge, frame);
  LV2_Atom_Forge_Frame object;
  lv2_atom_forge_object(&forge, &object, 0, urids.Map(LV2_TIME__Position));
  lv2_atom_forge_key(&forge, urids.Map(LV2_TIME__beatsPerMinute));
  lv2_atom_forge_float(&forge, static_cast<float>(bpm));
  // Closes the object; otherwise the next event's bytes would be counted into its size.
  lv2_atom_forge_pop(&forge, &object);
  // A note of -1 marks a tempo event. The tempo is rounded through float because the atom carries
  // a float, so the twin works with exactly the value the plug-in receives.
  pending.push_back({frame, -1, false, static_cast<double>(static_cast<float>(bpm))});
}

// Sends a patch:Set whose property is the plug-in's URI with "#file_name" appended. It is not
// recorded in pending; the twin takes its path from its own file member.
void HostedPlugin::SetFile(uint32_t frame, const std::string& path) {
  lv2_atom_forge_frame_time(&forge, frame);
  LV2_Atom_Forge_Frame object;
  lv2_atom_forge_object(&forge, &object, 0, urids.Map(LV2_PATCH__Set));
  lv2_atom_forge_key(&forge, urids.Map(LV2_PATCH__property));
  lv2_atom_forge_urid(
      &forge, urids.Map((std::string(lilv_node_as_uri(lilv_plugin_get_uri(plugin))) + "#file_name").c_str()));
  lv2_atom_forge_key(&forge, urids.Map(LV2_PATCH__value));
  lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
  lv2_atom_forge_pop(&forge, &object);
}

// Called by the plug-in, possibly in the middle of a counted run, so counting is suspended for the
// queue's own allocation and then put back as it was. The bytes are copied because they are only
// valid during the call.
LV2_Worker_Status HostedPlugin::Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
  auto* self = static_cast<HostedPlugin*>(handle);
  const bool counting = allocationcounter::counting;
  allocationcounter::counting = false;  // the host's own queue
  const auto* bytes = static_cast<const uint8_t*>(data);
  self->requests.emplace_back(bytes, bytes + size);
  allocationcounter::counting = counting;
  return LV2_WORKER_SUCCESS;
}

// Called from inside work(); the copy waits in responses until DrainWork delivers it.
LV2_Worker_Status HostedPlugin::Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  auto* self = static_cast<HostedPlugin*>(handle);
  const auto* bytes = static_cast<const uint8_t*>(data);
  self->responses.emplace_back(bytes, bytes + size);
  return LV2_WORKER_SUCCESS;
}

// Keeps the path of the last patch:Set the plug-in sent. A type still at 0, as ClearEvents left
// it, means the plug-in wrote no sequence.
void HostedPlugin::ReadNotify() {
  const auto* notified = reinterpret_cast<const LV2_Atom_Sequence*>(notify.data());
  if (notifyPort < 0 || notified->atom.type != urids.Map(LV2_ATOM__Sequence)) return;
  LV2_ATOM_SEQUENCE_FOREACH(notified, ev) {
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
    if (object->body.otype != urids.Map(LV2_PATCH__Set)) continue;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, urids.Map(LV2_PATCH__value), &value, 0);
    if (value != nullptr) toldFile = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  }
}

// Runs the queued work and then hands back the responses, repeating until no request is left. Only
// work_response is counted for heap use, because a host calls it in the audio thread, while work()
// may allocate.
void HostedPlugin::DrainWork() {
  while (worker != nullptr && !requests.empty()) {
    std::vector<std::vector<uint8_t>> requestBatch;
    // Swapped out first, so that a request scheduled meanwhile lands in a fresh queue and cannot
    // invalidate this loop; the outer loop picks it up.
    requestBatch.swap(requests);
    for (const auto& r : requestBatch) {
      worker->work(lilv_instance_get_handle(instance), &HostedPlugin::Respond, this,
                   static_cast<uint32_t>(r.size()), r.data());
    }
    std::vector<std::vector<uint8_t>> responseBatch;
    responseBatch.swap(responses);
    for (const auto& r : responseBatch) {
      allocationcounter::allocations = 0;
      allocationcounter::frees = 0;
      allocationcounter::counting = true;
      worker->work_response(lilv_instance_get_handle(instance), static_cast<uint32_t>(r.size()), r.data());
      allocationcounter::counting = false;
      allocations += allocationcounter::allocations;
      frees += allocationcounter::frees;
    }
  }
}

// Counts heap use around the plug-in's run alone and adds it to the totals. With work false the
// requests stay queued for a later drain.
void HostedPlugin::Run(uint32_t frames, bool work) {
  allocationcounter::allocations = 0;
  allocationcounter::frees = 0;
  allocationcounter::counting = true;
  lilv_instance_run(instance, frames);
  allocationcounter::counting = false;
  allocations += allocationcounter::allocations;
  frees += allocationcounter::frees;
  // Has to precede ClearEvents, which overwrites the notify atom's type.
  ReadNotify();
  ClearEvents();
  if (work) DrainWork();
}

HostLayerTwin::HostLayerTwin(const std::string& sep, int32_t copies, double bpm)
    : library(testpaths::Built(sep)), tempo(bpm) {
  modhost::InstanceSetup setup;
  setup.sampleRate = static_cast<float>(kRate);
  setup.blockSize = kBlock;
  setup.extraCopies = copies;
  setup.tempo = bpm;
  instance = std::make_unique<modhost::Instance>(library, setup);
  std::vector<lv2host::PinFacts> pins;
  for (const modhost::PinDescription& p : instance->Description().pins) {
    pins.push_back({p.index, p.name, p.direction, p.datatype, p.defaultValue, p.extraText, p.flags});
  }
  // The planned ports are used with the same indices as the plug-in's own, so both must list them
  // in the same order.
  ports = lv2host::PlanPorts(pins, lv2host::Layout{copies, false, nullptr});
  data.resize(ports.size());
  last.resize(ports.size());
  for (size_t p = 0; p < ports.size(); ++p) {
    const lv2host::PortKind kind = ports[p].kind;
    const bool audio = kind == lv2host::PortKind::kAudioIn || kind == lv2host::PortKind::kAudioOut;
    data[p].assign(audio ? kMaxFrames : 1, 0.0f);
    if (audio) instance->SetConnected(ports[p].pin, true);
  }
  instance->Open();
}

// A "Reverse" port on turns the pitch level negative.
bool HostLayerTwin::Reversed(const lv2host::PlannedPort& port) const {
  if (port.note != lv2host::NoteRole::kPitch) return false;
  for (size_t p = 0; p < ports.size(); ++p) {
    if (ports[p].feed == lv2host::Feed::kReverse) return last[p] > 0.5f;
  }
  return false;
}

void HostLayerTwin::Send(const lv2host::PlannedPort& port, float value) {
  switch (port.feed) {
    case lv2host::Feed::kLevel:
      instance->SetAudio(port.pin, lv2host::PinLevel(port, value, Reversed(port)));
      break;
    case lv2host::Feed::kList:
      // Rounds to the nearest entry, so 1.6 selects 2.
      instance->SetEnum(port.pin, static_cast<int32_t>(std::lround(lv2host::Clamped(port, value))));
      break;
    case lv2host::Feed::kFloat:
      instance->SetFloat(port.pin, lv2host::Clamped(port, value));
      break;
    case lv2host::Feed::kReverse:
      // The switch has no pin of its own here: the pitch is sent again and takes its new sign from
      // Reversed, so last must already hold the switch's value.
      for (size_t p = 0; p < ports.size(); ++p) {
        if (ports[p].note == lv2host::NoteRole::kPitch) Send(ports[p], last[p]);
      }
      break;
    case lv2host::Feed::kNone:
      break;
  }
}

// A control input's value with what the held notes add, as the plug-in
// promises it.
float HostLayerTwin::Effective(size_t port, float value) const {
  // Counts as on until the fade-out has finished: a port at 0 with wetGain at 0.4 still gives 1.
  if (ports[port].enabled) return value > 0.0f || wetGain > 0.0f ? 1.0f : 0.0f;
  if (keys.empty()) return value;
  if (ports[port].note == lv2host::NoteRole::kGate) return std::max(value, 1.0f);
  // The newest held key counts from note 60, so key 67 adds 7.
  if (ports[port].note == lv2host::NoteRole::kPitch)
    return value + static_cast<float>(keys.back() - 60);  // semitones
  return value;
}

// Splits the block at each event and at kBlock frames. With 2500 frames and one event at 300, the
// segments run 0-300, 300-1324, 1324-2348 and 2348-2500.
void HostLayerTwin::Run(HostedPlugin& plugin, uint32_t frames) {
  const std::vector<TimedEvent>& events = plugin.Pending();
  if (!file.empty()) {
    instance->SetText(instance->PinIndex("File Name"), file);
    file.clear();
  }
  uint32_t offset = 0;
  size_t next = 0;
  while (offset < frames) {
    size_t end = next;
    while (end < events.size() && events[end].frame <= offset) ++end;
    uint32_t stop = end < events.size() ? events[end].frame : frames;
    // Events at or before offset are already consumed, so stop lies beyond offset and no segment
    // is empty.
    stop = std::min({stop, frames, offset + static_cast<uint32_t>(kBlock)});
    bool tempoChanged = false;
    for (size_t e = next; e < end; ++e) {
      const TimedEvent& ev = events[e];
      if (ev.note < 0) {
        // Compared before tempo is overwritten; a repeat of the current tempo is no change.
        tempoChanged = tempoChanged || ev.bpm != tempo;
        tempo = ev.bpm;
        instance->SetTempo(tempo);
      } else {
        // The held keys are a set; the newest sets the pitch.
        keys.erase(std::remove(keys.begin(), keys.end(), ev.note), keys.end());
        // A note-off only removes its key, and the pitch falls back to the newest key still held.
        if (ev.on) keys.push_back(ev.note);
      }
    }
    // Port values can differ from the last block only at its start; later segments need this only
    // when an event came in.
    if (offset == 0 || end > next || tempoChanged) SendChanges(plugin, tempoChanged);
    Segment(plugin, offset, stop - offset);
    next = end;
    offset = stop;
  }
}

// The pin changes of the port values now: the memory-sizing parameters and
// the streams first of all, then every control input that changed, in port
// order; a tempo change sends the lists counted in beats again.
void HostLayerTwin::SendChanges(HostedPlugin& plugin, bool tempoChanged) {
  using lv2host::PortKind;
  if (!started) {
    latencyFrames = ExpectedLatency(plugin);
    // One slot more than the latency, so that Bypass can write the newest sample and still read
    // the one from latencyFrames earlier.
    dry.assign(static_cast<size_t>(latencyFrames) + 1, 0.0f);
    for (size_t p = 0; p < ports.size(); ++p) {
      // These are sent this once; the loop below skips them, so later changes of such a port do
      // not reach the module.
      if (!ports[p].atActivate) continue;
      last[p] = plugin.Data(static_cast<uint32_t>(p))[0];
      Send(ports[p], last[p]);
    }
  }
  for (size_t p = 0; p < ports.size(); ++p) {
    const lv2host::PlannedPort& port = ports[p];
    if (port.kind == PortKind::kAudioIn && !started) instance->SetStream(port.pin);
    if (port.kind != PortKind::kControlIn || port.atActivate || port.reload) continue;
    const float value = Effective(p, plugin.Data(static_cast<uint32_t>(p))[0]);
    // The first pass sends every value, even one equal to the initial last.
    if (started && value == last[p] && !(tempoChanged && port.beats)) continue;
    // "Save" reaches the module as On only at a rise after the first run.
    const bool press = started && !(last[p] > 0.0f);
    // Stored before Send, which may read it through Reversed, and also when a save is held back: a
    // "Save" port already on at the first run must drop to 0 and rise again to count.
    last[p] = value;
    if (port.saves && value > 0.0f && !press) continue;
    Send(port, value);
  }
  started = true;
}

void HostLayerTwin::Segment(HostedPlugin& plugin, uint32_t offset, uint32_t n) {
  using lv2host::PortKind;
  for (size_t p = 0; p < ports.size(); ++p) {
    if (ports[p].kind != PortKind::kAudioIn) continue;
    const float* in = plugin.Data(static_cast<uint32_t>(p));
    std::copy(in + offset, in + offset + n, instance->Buffer(ports[p].pin));
  }
  instance->Process(static_cast<int32_t>(n));
  for (size_t p = 0; p < ports.size(); ++p) {
    const lv2host::PlannedPort& port = ports[p];
    if (port.kind == PortKind::kAudioOut) {
      const float* out = instance->Buffer(port.pin);
      std::copy(out, out + n, data[p].begin() + offset);
    } else if (port.kind == PortKind::kControlOut) {
      const float* out = instance->Buffer(port.pin);
      // Each segment overwrites the port's single value, so after a block it reflects the final
      // segment.
      const float level = port.peak ? *std::max_element(out, out + n) : out[n - 1];
      data[p][0] = lv2host::PortLevel(port, level, kRate);
    } else if (port.kind == PortKind::kLatency) {
      data[p][0] = latencyFrames;
    }
  }
  // Last, because it mixes the dry input into the outputs just copied.
  Bypass(plugin, offset, n);
}

// The plug-in's bypass: off, the outputs fade in 10 ms to the input as it
// was the reported latency earlier, on, back to the module's.
void HostLayerTwin::Bypass(HostedPlugin& plugin, uint32_t offset, uint32_t n) {
  using lv2host::PortKind;
  int32_t enabled = -1;
  int32_t input = -1;
  for (size_t p = 0; p < ports.size(); ++p) {
    if (ports[p].enabled) enabled = static_cast<int32_t>(p);
    // The first audio input serves as the dry signal for every output.
    if (ports[p].kind == PortKind::kAudioIn && input < 0) input = static_cast<int32_t>(p);
  }
  if (enabled < 0) return;
  const float target = plugin.Data(static_cast<uint32_t>(enabled))[0] > 0.0f ? 1.0f : 0.0f;
  const auto step = static_cast<float>(1.0 / (0.01 * kRate));
  const float* in = plugin.Data(static_cast<uint32_t>(input));
  for (uint32_t i = 0; i < n; ++i) {
    // Filled even while the plug-in is on, so the delayed input is ready when a fade begins. With
    // a latency of 3 the ring has 4 slots, and the one after the newest was written 3 frames ago;
    // with 0 it reads back the sample just written.
    dry[dryAt] = in[offset + i];
    dryAt = (dryAt + 1) % dry.size();
    const float late = dry[dryAt];
    // The min and max make the gain land exactly on 0 or 1, which the equality test below depends
    // on.
    wetGain = target > wetGain ? std::min(target, wetGain + step) : std::max(target, wetGain - step);
    if (wetGain == 1.0f) continue;
    for (size_t p = 0; p < ports.size(); ++p) {
      if (ports[p].kind != PortKind::kAudioOut) continue;
      float& out = data[p][offset + i];
      out = wetGain * out + (1.0f - wetGain) * late;
    }
  }
}

// The latency a Sifter plug-in promises for the port values it was activated
// with: a grain's start distance, (grain frames + 0.5) x (speed + allowance).
float ExpectedLatency(HostedPlugin& plugin) {
  bool sifter = false;
  // A port with the symbol "latency" is what tells a Sifter plug-in apart; without one the latency
  // is 0.
  for (uint32_t p = 0; p < plugin.PortCount(); ++p) sifter = sifter || plugin.Symbol(p) == "latency";
  if (!sifter) return 0.0f;
  const double frames = plugin.Control("grain_size_ms") * kRate / 1000.0;
  // Pitch is in semitones, so 12 doubles the speed: 4410 grain frames with no allowance give
  // 4410.5 x 2 = 8821 frames.
  const double speed = std::pow(2.0, plugin.Control("pitch") / 12.0);
  // The factor counts only while "grain_pitch" is on.
  const double allowance = plugin.Control("grain_pitch") >= 0.5f ? plugin.Control("latency_factor") : 0.0;
  return static_cast<float>(std::floor((frames + 0.5) * (speed + allowance)));
}

}  // namespace lv2test
