// A small LV2 host on lilv for the tests: loads the built bundles, runs one
// plug-in instance with a buffer per port; and its twin, the same module
// (.sep) driven through the host layer's Instance with the pin changes the
// plug-in promises for the same port values (at the first frame of each
// run, in port order; the memory-sizing parameters before the first block).
#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Instance.h"
#include "ModuleLibrary.h"
#include "PortPlan.h"

namespace lv2test {

constexpr int32_t kMaxFrames = 4096;  // most frames one Run may ask for
constexpr double kRate = 44100.0;

// Maps URIs to numbers for the plug-ins (urid:map); any thread, not the
// audio thread's business here (the tests map nothing while running).
class UridMap {
 public:
  UridMap();
  LV2_URID Map(const char* uri);
  const LV2_Feature* Feature() const { return &feature_; }

 private:
  static LV2_URID MapThunk(LV2_URID_Map_Handle handle, const char* uri);
  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_{};
  LV2_Feature feature_{};
};

class HostedPlugin {
 public:
  // Instantiates and activates the plug-in `uri` of the build's bundles.
  explicit HostedPlugin(const std::string& uri, std::vector<const LV2_Feature*> extra = {});
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  uint32_t PortCount() const { return static_cast<uint32_t>(ports_.size()); }
  uint32_t Index(const std::string& symbol) const;
  const std::string& Symbol(uint32_t port) const { return ports_[port].symbol; }
  bool IsAudio(uint32_t port) const { return ports_[port].audio; }
  bool IsInput(uint32_t port) const { return ports_[port].input; }
  float& Control(const std::string& symbol) { return ports_[Index(symbol)].data[0]; }
  float* Data(uint32_t port) { return ports_[port].data.data(); }
  void Run(uint32_t frames);
  LilvInstance* Instance() { return instance_; }
  UridMap& Urids() { return urids_; }

 private:
  struct Port {
    std::string symbol;
    bool audio = false;
    bool input = false;
    std::vector<float> data;
  };
  UridMap urids_;
  LilvInstance* instance_ = nullptr;
  std::vector<Port> ports_;
};

// The module library behind a plug-in, through the host layer.
class HostLayerTwin {
 public:
  HostLayerTwin(const std::string& sep, int32_t copies, double tempo = 120.0);

  // What the plug-in does for `frames` frames of `plugin`'s current port
  // values and input buffers; the outputs land in this twin's port buffers.
  void Run(HostedPlugin& plugin, uint32_t frames);
  const float* Data(uint32_t port) const { return data_[port].data(); }
  modhost::Instance& Host() { return *instance_; }

 private:
  void Send(const lv2host::PortSpec& port, float value);

  modhost::ModuleLibrary library_;
  std::unique_ptr<modhost::Instance> instance_;
  std::vector<lv2host::PortSpec> ports_;
  std::vector<std::vector<float>> data_;
  std::vector<float> last_;
  bool started_ = false;
};

}  // namespace lv2test
