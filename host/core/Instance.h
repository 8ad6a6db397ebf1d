// One module instance loaded from a library and driven as the host drives
// it: a ContractHost over the record the library's `main` made, with the
// library's lead instance answering the module's lead request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ContractHost.h"
#include "HostAbi.h"
#include "ModuleDescription.h"

namespace modhost {

class ModuleLibrary;

// What the host answers an Instance's module with: the shared host's setup.
using InstanceSetup = ContractSetup;

// Not thread-safe: one thread at a time drives an Instance (the tests and
// modhost use one). It calls the module as the host does: descriptions, Open
// (sample rate, block size, buffers, opcode 0), events queued between blocks,
// Process for each block, and Close from the destructor.
class Instance {
 public:
  // [owner] Creates the instance with the library's `main`; throws LoadError
  // when `main` answers null or a record that is not one.
  Instance(ModuleLibrary& library, const InstanceSetup& setup = {});
  ~Instance();  // [owner] closes the instance (opcode 1)
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // [owner] Reads the descriptions without opening (opcodes 9 and 6).
  static ModuleDescription ReadDescription(ModuleLibrary& library);
  const ModuleDescription& Description() const { return host.Description(); }
  // Index of the pin with this name, or -1.
  int32_t PinIndex(const std::string& name) const;
  int32_t PinCount() const { return host.PinCount(); }
  const PinDescription& Pin(int32_t index) const { return host.Pin(index); }

  // [owner] Sends sample rate and block size, sets up the pin buffers and opens.
  void Open() { host.Open(); }
  bool IsOpen() const { return host.IsOpen(); }

  void SetConnected(int32_t pin, bool connected) { host.SetConnected(pin, connected); }
  void SetTempo(std::optional<double> bpm) { host.SetTempo(bpm); }
  void SetFileFolder(const std::string& folder) { host.SetFileFolder(folder); }

  // Pin values as PinChange events at an absolute sample-clock time; without
  // a time, at the next block's first frame.
  void SetFloat(int32_t pin, float value, std::optional<uint32_t> time = {});
  void SetEnum(int32_t pin, int32_t value, std::optional<uint32_t> time = {});
  void SetText(int32_t pin, const std::string& text, std::optional<uint32_t> time = {}) {
    host.SetText(pin, text, time);
  }
  // A constant on an audio pin (status Step): the host fills its buffer
  // when the change falls due and leaves it alone after that (a module only
  // reads its input buffers).
  void SetAudio(int32_t pin, float value, std::optional<uint32_t> time = {}) {
    host.SetAudio(pin, value, time);
  }
  // A stream on an audio pin (status Streaming): the caller fills
  // Buffer(pin) before every block from that time on.
  void SetStream(int32_t pin, std::optional<uint32_t> time = {}) { host.SetStream(pin, time); }
  // Every input and parameter pin at its described default value.
  void SendDefaults(std::optional<uint32_t> time = {});
  void QueueRaw(const EventRecord& event) { host.QueueRaw(event); }

  float* Buffer(int32_t pin) { return host.Buffer(pin); }

  // [audio] One block of `frames` frames (1 to the block size) at buffer
  // offset 0. An instance that asked to sleep is skipped (its outputs hold
  // their last value) until an event falls due in the block; it is resumed
  // first.
  void Process(int32_t frames) { host.Process(frames); }
  // [audio] The process entry as it is, for contract tests.
  void ProcessRaw(int32_t bufferOffset, int32_t sampleFrames) { host.ProcessRaw(bufferOffset, sampleFrames); }
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    return host.Dispatch(opcode, index, value, ptr, opt);
  }

  uint32_t Clock() const { return host.Clock(); }
  void SetClock(uint32_t clock) { host.SetClock(clock); }
  void* Record() const { return host.Record(); }
  void* Object() const;  // the record's `object` field
  int32_t Magic() const;
  int32_t Version() const;

  const std::vector<StatusChange>& StatusHistory(int32_t pin) const { return host.StatusHistory(pin); }
  void ClearStatusHistory() { host.ClearStatusHistory(); }
  std::string PinText(int32_t pin) const { return host.PinText(pin); }

  bool Asleep() const { return host.Asleep(); }
  int32_t SleepRequests() const { return host.SleepRequests(); }
  // Resumes a sleeping instance at the next block.
  void Wake() { host.Wake(); }
  int64_t ProcessCalls() const { return host.ProcessCalls(); }
  // TickClock ticks spent inside the module's process entry so far.
  uint64_t ProcessTicks() const { return host.ProcessTicks(); }

 private:
  // The record the library's `main` makes, checked.
  static void* Create(ModuleLibrary& library);
  static void* LeadRecord(void* library);

  // Registered with the library for the instance's whole life: the module
  // closes (host goes first) while the library still knows it.
  struct Registration {
    Registration(ModuleLibrary& library, Instance* instance);
    ~Registration();
    ModuleLibrary& library;
    Instance* instance;
  };
  static void Enlist(ModuleLibrary& library, Instance* instance, bool in);

  Registration registration;
  ContractHost host;
};

}  // namespace modhost
