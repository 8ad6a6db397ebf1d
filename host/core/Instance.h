// One module instance driven as the host drives it: the host's side of every
// request, the pin buffers, the pin values as timed events and the blocks.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HostAbi.h"
#include "ModuleDescription.h"
#include "TickClock.h"

namespace modhost {

class ModuleLibrary;

struct StatusChange {
  uint32_t time;
  int32_t status;
};

struct InstanceSetup {
  float sampleRate = 44100.0f;
  int32_t blockSize = 1024;
  int32_t extraCopies = 0;       // copies of a self-duplicating last pin beyond the first
  std::optional<double> tempo;   // beats per minute; none: GetTimeInfo answers null
  std::string fileFolder = ".";  // what relative file-name pins resolve against
};

// Not thread-safe: one thread at a time drives an Instance (the tests and
// modhost use one). It calls the module as the host does: descriptions, Open
// (sample rate, block size, buffers, opcode 0), events queued between blocks,
// Process for each block, and Close from the destructor.
class Instance {
 public:
  // Creates the instance with the library's `main`; throws LoadError when
  // `main` answers null or a record that is not one.
  Instance(ModuleLibrary& library, const InstanceSetup& setup = {});
  ~Instance();  // closes the instance (opcode 1)
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Reads the descriptions without opening (opcodes 9 and 6).
  static ModuleDescription ReadDescription(ModuleLibrary& library);
  const ModuleDescription& Description() const { return description_; }
  // Index of the pin with this name, or -1.
  int32_t PinIndex(const std::string& name) const;
  int32_t PinCount() const { return static_cast<int32_t>(pins_.size()); }
  const PinDescription& Pin(int32_t index) const { return pins_.at(index); }

  // Sends sample rate and block size, sets up the pin buffers and opens.
  void Open();
  bool IsOpen() const { return opened_; }

  void SetConnected(int32_t pin, bool connected);
  void SetTempo(std::optional<double> bpm) { setup_.tempo = bpm; }
  void SetFileFolder(const std::string& folder) { setup_.fileFolder = folder; }

  // Pin values as PinChange events at an absolute sample-clock time; without
  // a time, at the next block's first frame.
  void SetFloat(int32_t pin, float value, std::optional<uint32_t> time = {});
  void SetEnum(int32_t pin, int32_t value, std::optional<uint32_t> time = {});
  void SetText(int32_t pin, const std::string& text, std::optional<uint32_t> time = {});
  // A constant on an audio pin (status Step): the host fills its buffer
  // when the change falls due and leaves it alone after that (a module only
  // reads its input buffers).
  void SetAudio(int32_t pin, float value, std::optional<uint32_t> time = {});
  // A stream on an audio pin (status Streaming): the caller fills
  // Buffer(pin) before every block from that time on.
  void SetStream(int32_t pin, std::optional<uint32_t> time = {});
  // Every input and parameter pin at its described default value.
  void SendDefaults(std::optional<uint32_t> time = {});
  void QueueRaw(const EventRecord& event);

  float* Buffer(int32_t pin);

  // One block of `frames` frames (1 to the block size) at buffer offset 0.
  // An instance that asked to sleep is skipped (its outputs hold their last
  // value) until an event falls due in the block; it is resumed first.
  void Process(int32_t frames);
  // The process entry as it is, for contract tests.
  void ProcessRaw(int32_t bufferOffset, int32_t sampleFrames);
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  uint32_t Clock() const { return clock_; }
  void SetClock(uint32_t clock) { clock_ = clock; }
  void* Record() const { return record_; }
  void* Object() const;  // the record's `object` field
  int32_t Magic() const;
  int32_t Version() const;

  const std::vector<StatusChange>& StatusHistory(int32_t pin) const;
  void ClearStatusHistory();
  std::string PinText(int32_t pin) const;

  bool Asleep() const { return asleep_; }
  int32_t SleepRequests() const { return sleepRequests_; }
  // Resumes a sleeping instance at the next block.
  void Wake() {
    asleep_ = false;
    wakePending_ = true;
  }
  int64_t ProcessCalls() const { return processCalls_; }
  // TickClock ticks spent inside the module's process entry so far.
  uint64_t ProcessTicks() const { return processTicks_; }

 private:
  static intptr_t Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  static ModuleDescription ReadRecordDescription(DispatchFn dispatch, void* record);
  intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr);
  void Queue(int32_t pin, int32_t status, int32_t value, std::optional<uint32_t> time);
  void FillConstantInputs(int32_t frames);

  struct AudioChange {
    uint32_t time;
    bool streaming;
    float value;
  };
  void AddAudioChange(int32_t pin, const AudioChange& change);
  struct AudioInput {
    bool streaming = false;
    float value = 0.0f;
    // The frames before a change inside the last block still hold what was
    // there before: the next block fills the whole buffer.
    bool stale = false;
    std::deque<AudioChange> pending;
  };

  ModuleLibrary& library_;
  InstanceSetup setup_;
  void* record_ = nullptr;
  DispatchFn dispatch_ = nullptr;
  ProcessFn process_ = nullptr;
  ModuleDescription description_;
  std::vector<PinDescription> pins_;  // described pins and self-duplicated copies
  std::vector<std::vector<float>> buffers_;
  std::map<int32_t, AudioInput> audioInputs_;
  // The earliest pending change of any audio input, and whether one is stale:
  // until then no input buffer needs writing.
  uint32_t nextAudioChange_ = UINT32_MAX;
  bool anyStaleInput_ = false;
  std::vector<int32_t> audioOutputs_;  // the audio output pins, found at Open
  std::vector<bool> connected_;
  std::vector<std::vector<StatusChange>> statusHistory_;
  std::vector<std::string> texts_;               // current text per pin
  std::map<int32_t, std::string> pendingTexts_;  // by the id sent as the event's value
  int32_t nextTextId_ = 1;
  std::multiset<uint32_t> eventTimes_;  // due times of the events the module holds
  alignas(8) unsigned char timeInfo_[64] = {};
  uint32_t clock_ = 0;
  bool opened_ = false;
  bool asleep_ = false;
  bool wakePending_ = false;
  int32_t sleepRequests_ = 0;
  int64_t processCalls_ = 0;
  uint64_t processTicks_ = 0;
};

}  // namespace modhost
