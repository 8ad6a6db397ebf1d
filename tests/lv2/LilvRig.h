// A small LV2 host on lilv for the tests: loads the built bundles, runs one
// plug-in instance with a buffer per port; and its twin, the same module
// (.sep) driven through the host layer's Instance with the pin changes the
// plug-in promises for the same port values (at the first frame of each
// run, in port order; the memory-sizing parameters before the first block).
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Instance.h"
#include "ModuleLibrary.h"
#include "PortPlan.h"

namespace lv2test {

constexpr int32_t kMaxFrames = 4096;  // most frames one Run may ask for

// A repeatable noise in -0.5 … 0.5 (a linear congruential generator).
class Noise {
 public:
  explicit Noise(uint32_t seed) : state(seed) {}
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) * (1.0f / 16777216.0f) - 0.5f;
  }

 private:
  uint32_t state;
};

// The lilv world with the build's two bundles loaded.
LilvWorld* World();
constexpr double kRate = 44100.0;

// Maps URIs to numbers for the plug-ins (urid:map); any thread (a state
// save may map beside the host's run), never inside a run().
class UridMap {
 public:
  UridMap();
  LV2_URID Map(const char* uri);
  // The URI of `urid`, or null.
  const char* Unmap(LV2_URID urid) const;
  const LV2_Feature* Feature() const { return &feature; }
  LV2_URID_Map* Raw() { return &map; }
  LV2_URID_Unmap* RawUnmap() { return &unmap; }

 private:
  static LV2_URID MapThunk(LV2_URID_Map_Handle handle, const char* uri);
  static const char* UnmapThunk(LV2_URID_Unmap_Handle handle, LV2_URID urid);
  mutable std::mutex mutex;
  std::map<std::string, LV2_URID> ids;
  std::vector<const std::string*> uris;  // by id - 1
  LV2_URID_Map map{};
  LV2_URID_Unmap unmap{};
  LV2_Feature feature{};
};

// A note or tempo change the test sends at a frame of the coming run.
struct TimedEvent {
  uint32_t frame;
  int32_t note;  // -1: a tempo change
  bool on;
  double bpm;
};

class HostedPlugin {
 public:
  // Instantiates and activates the plug-in `uri` of the build's bundles at
  // `rate` frames per second.
  explicit HostedPlugin(const std::string& uri, std::vector<const LV2_Feature*> extra = {},
                        double rate = kRate);
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  uint32_t PortCount() const { return static_cast<uint32_t>(ports.size()); }
  uint32_t Index(const std::string& symbol) const;
  const std::string& Symbol(uint32_t port) const { return ports[port].symbol; }
  bool IsAudio(uint32_t port) const { return ports[port].audio; }
  bool IsInput(uint32_t port) const { return ports[port].input; }
  float& Control(const std::string& symbol) { return ports[Index(symbol)].data[0]; }
  float* Data(uint32_t port) { return ports[port].data.data(); }
  // Events of the coming run on the "control" atom input, in frame order.
  void Note(uint32_t frame, int32_t note, bool on);
  void Tempo(uint32_t frame, double bpm);
  // A MIDI message of three bytes (a control change, a note with its velocity).
  void Midi(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2);
  // The file parameter set to `path` (patch:Set).
  void SetFile(uint32_t frame, const std::string& path);
  const std::vector<TimedEvent>& Pending() const { return pending; }
  // One run; with `work`, the worker's requests then (this thread playing
  // the worker) and its responses, as a host delivers them after a run.
  // The allocations of the run and the responses are counted, the work's not.
  void Run(uint32_t frames, bool work = true);
  // Everything the worker was asked to do, done.
  void DrainWork();
  int64_t CountedAllocations() const { return allocations; }
  int64_t CountedFrees() const { return frees; }
  // The path of the last patch:Set the plug-in sent on its notify port, or "".
  const std::string& ToldFile() const { return toldFile; }
  LilvInstance* Instance() { return instance; }
  const ::LilvPlugin* Plugin() const { return plugin; }
  UridMap& Urids() { return urids; }

 private:
  struct Port {
    std::string symbol;
    bool audio = false;
    bool input = false;
    std::vector<float> data;
  };
  void ClearEvents();
  void ReadNotify();
  static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
  static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);

  UridMap urids;
  LilvInstance* instance = nullptr;
  std::vector<Port> ports;
  std::vector<TimedEvent> pending;
  LV2_Atom_Forge forge{};
  LV2_Atom_Forge_Frame sequence{};
  int32_t eventsPort = -1;
  int32_t notifyPort = -1;
  std::vector<uint64_t> events;  // the atom input's buffer
  std::vector<uint64_t> notify;  // the atom output's buffer
  const ::LilvPlugin* plugin = nullptr;
  const LV2_Worker_Interface* worker = nullptr;
  LV2_Worker_Schedule schedule{};
  LV2_Feature scheduleFeature{};
  std::vector<std::vector<uint8_t>> requests;
  std::vector<std::vector<uint8_t>> responses;
  int64_t allocations = 0;
  int64_t frees = 0;
  std::string toldFile;
};

// The module library behind a plug-in, through the host layer.
class HostLayerTwin {
 public:
  HostLayerTwin(const std::string& sep, int32_t copies, double bpm = 120.0);

  // What the plug-in does for `frames` frames of `plugin`'s current port
  // values and input buffers; the outputs land in this twin's port buffers.
  void Run(HostedPlugin& plugin, uint32_t frames);
  // "File Name" set to `path` at the first frame of the next run: where the
  // plug-in's worker, run right after a run, has the load in place.
  void SetFileAtNextRun(const std::string& path) { file = path; }
  const float* Data(uint32_t port) const { return data[port].data(); }
  modhost::Instance& Host() { return *instance; }

 private:
  void Send(const lv2host::PlannedPort& port, float value);
  bool Reversed(const lv2host::PlannedPort& port) const;
  void Bypass(HostedPlugin& plugin, uint32_t offset, uint32_t n);
  float Effective(size_t port, float value) const;
  void SendChanges(HostedPlugin& plugin, bool tempoChanged);
  void Segment(HostedPlugin& plugin, uint32_t offset, uint32_t n);

  modhost::ModuleLibrary library;
  std::unique_ptr<modhost::Instance> instance;
  std::vector<lv2host::PlannedPort> ports;
  std::vector<std::vector<float>> data;
  std::vector<float> last;
  bool started = false;
  std::vector<int32_t> keys;  // held, oldest first
  double tempo;               // beats per minute
  std::string file;
  float latencyFrames = 0.0f;  // fixed at the first run, as at activation
  float wetGain = 1.0f;        // the module's share of the outputs (bypass)
  std::vector<float> dry;      // the input of the last latencyFrames + 1 frames
  size_t dryAt = 0;
};

// The latency in frames a Sifter plug-in reports for its port values at
// activation; 0 for a plug-in without a latency port.
float ExpectedLatency(HostedPlugin& plugin);

}  // namespace lv2test
