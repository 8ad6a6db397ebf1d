// The module's host inside an LV2 plug-in: the LV2 side of the host
// layer's ContractHost, which answers the module (the instance leads
// itself), owns the pin buffers, queues the pin changes, sleeps and resumes
// the instance and drives its blocks, as for Instance, so both give the
// same bits for the same input and changes. Here: the LV2 ports as pins
// (PortPlan), port values as pin changes at the frame where run() sees
// them, triggers on a rise, MIDI keys, tempo, the latency fixed at
// activation, the bypass crossfade and the take's versions.
//
// [owner] constructs and activates (both allocate); [audio] runs, and
// allocates nothing, takes no lock, makes no system call and never
// blocks. File work is the plug-in layer's, off the audio thread (Plugin,
// FileSupport).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ContractHost.h"
#include "HostAbi.h"
#include "PortPlan.h"

namespace lv2host {

// What a plug-in's factory makes: the instance record and the module
// object as the plug-in's own type knows it (the plug-in's file work uses
// its public interface); both null when nothing could be made. `applyNow`
// [owner], between blocks: a pin change delivered to `module` at once, at
// its clock (the frame's ApplyPinNow), for the values that size its memory
// at activation; every other change goes through the contract's queue.
struct MadeModule {
  void* record;
  void* module;
  void (*applyNow)(void* module, int32_t pin, int32_t value);
};
using ModuleFactory = MadeModule (*)(modhost::HostCallbackFn callback);

class ModuleHost {
 public:
  static constexpr int32_t kDefaultBlock = 1024;  // frames, the frame's own default
  static constexpr int32_t kPathSize = 300;       // bytes, as the module asks for

  // Creates and opens the instance in the plug-in form `form`; `maxBlock`
  // the most frames one run() may ask for (0: unknown, the module gets
  // kDefaultBlock and runs are split).
  ModuleHost(ModuleFactory factory, double rate, Layout form, int32_t maxBlock);
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  bool Ready() const { return host.has_value(); }
  const std::vector<PlannedPort>& Ports() const { return ports; }
  // The port of this kind, or -1.
  int32_t PortOf(PortKind kind) const;
  int32_t BlockSize() const { return blockSize; }
  double SampleRate() const { return sampleRate; }
  // A control input's value as the host set it (its default before the
  // host connects it), for the port of module pin `pin`; 0 for none.
  float ControlValue(int32_t pin) const;

  void Connect(uint32_t port, void* data);
  // [owner] Applies the memory-sizing parameters, fixes the latency
  // reported until the next activation and has the next run send every
  // control value.
  void Activate();
  // [audio] `frames` frames of the connected ports, with the notes
  // and tempo changes added since the last run at their frames.
  void Run(uint32_t frames);

  // [audio] Before Run: a MIDI key goes down or up at `frame` of the
  // coming run. While any key is down the gate is on and the pitch is the
  // newest held key's; the gate closes when the last key goes up. False
  // when the run holds kMaxActions already (the key is dropped).
  bool AddNote(uint32_t frame, int32_t note, bool on);
  // [audio] Before Run: every key goes up at `frame` (All Notes Off);
  // with `sound` (All Sound Off) the audio outputs also fall silent from
  // there, the release too, until the next key goes down or Gate opens.
  bool AddAllOff(uint32_t frame, bool sound);
  // [audio] Before Run: the tempo the module's tempo request answers
  // from `frame` on, beats per minute (120 until the host tells one).
  bool AddTempo(uint32_t frame, double bpm);
  // [audio] In place of Run while the module may not be touched:
  // the keys and tempo changes of the run take effect, the audio outputs
  // are silent and the module sees nothing of it.
  void Skip(uint32_t frames);
  // [audio] Between runs (or in place of one): the file the file-name pin names,
  // as the module's file-path request answers it; copies at most
  // kPathSize - 1 bytes and needs no run to take effect.
  void SetFile(const char* file);
  const char* File() const { return path; }
  // [host] The trigger ports' values at the next run are where they stand, no
  // press (after a restore, or activation): only a rise a run sees presses.
  void Rebaseline() { baseline = true; }
  // Whether the last run turned the reload trigger on (and clears it).
  bool TakeReload() {
    const bool asked = reloadAsked;
    reloadAsked = false;
    return asked;
  }
  // Whether the last run pressed Save (and clears it).
  bool TakeSavePress() {
    const bool pressed = savePressed;
    savePressed = false;
    return pressed;
  }
  // The take's version: it grows with every block that records and with
  // every TakeChanged (a load). The file holds the take while its version
  // is the one TakeInFile was last told.
  uint32_t TakeVersion() const { return takeVersion; }
  void TakeChanged() { ++takeVersion; }
  void TakeInFile(uint32_t version) { fileVersion = version; }
  bool TakeUnsaved() const { return takeVersion != fileVersion; }

  // The module object the plug-in's factory made, of the plug-in's own type.
  void* Made() const { return made; }

 private:
  // [owner] A memory-sizing value, at activation: see ModuleHost.cpp.
  void ApplyNow(const PlannedPort& port, float value);
  void Feed(const PlannedPort& port, float value);
  void SendPorts(bool atBaseline);
  void WritePorts(uint32_t offset, size_t frames);
  void Block(uint32_t offset, int32_t frames, bool runStart, size_t firstAction, size_t endAction);
  void SortActions();
  void Apply(size_t action);
  // A control input's value as the host set it, or the one last sent while
  // the host has not connected it.
  float Current(size_t port) const {
    return portData[port].data != nullptr ? *portData[port].data : portData[port].last;
  }
  float Effective(size_t port) const;
  // The host's bypass: the outputs cross over, in kBypassRampMs, between
  // the module's and the first input delayed by the reported latency.
  void Bypass(uint32_t offset, uint32_t frames);

  static constexpr size_t kMaxActions = 512;
  static constexpr int32_t kTempoAction = -1;
  static constexpr int32_t kAllNotesOff = -2;
  static constexpr int32_t kAllSoundOff = -3;
  static constexpr int32_t kKeys = 128;
  struct Action {
    uint32_t frame;
    int32_t note;  // a key, or one of the k… actions above
    bool on;
    double bpm;
  };
  void Release(int32_t note);

  struct Port {
    float* data = nullptr;  // atom ports: the plug-in layer reads them
    float last = 0.0f;      // control inputs: the value last sent
  };

  std::optional<modhost::ContractHost> host;
  void* made = nullptr;
  void (*applyNow)(void* module, int32_t pin, int32_t value) = nullptr;
  Layout layout;
  std::vector<PlannedPort> ports;
  std::vector<Port> portData;
  float sampleRate = 44100.0f;
  int32_t blockSize = kDefaultBlock;
  bool sendAll = true;
  bool streamsSent = false;
  bool activated = false;
  bool baseline = true;
  bool reloadAsked = false;
  bool savePressed = false;
  bool tempoChanged = false;
  bool muted = false;  // All Sound Off until a key goes down or Gate opens
  uint32_t takeVersion = 0;
  uint32_t fileVersion = 0;
  Action actions[kMaxActions] = {};
  size_t actionCount = 0;
  int32_t keys[kKeys] = {};  // the held keys, oldest first
  int32_t keyCount = 0;
  int32_t fileNamePin = -1;
  int32_t pitchPort = -1;  // the level port a "Reverse" port turns negative
  int32_t reversePort = -1;
  float latencyFrames = 0.0f;  // reported on the latency port
  // Bypass (a module with an lv2:enabled port): the port, the first audio
  // input, the gain of the module's outputs (1 playing, 0 bypassed), and the
  // input of the last latencyFrames frames (a ring, sized at activation).
  int32_t enabledPort = -1;
  int32_t dryPort = -1;
  float wetGain = 1.0f;
  float wetStep = 0.0f;  // per frame
  std::vector<float> dry;
  size_t dryAt = 0;
  char path[kPathSize] = {};
};

}  // namespace lv2host
