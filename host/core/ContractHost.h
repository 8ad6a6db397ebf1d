// The host's side of the module contract for one instance, whoever made it
// (a loaded library's `main`, or a factory linked into a plug-in): it holds
// the instance record, answers every host request, owns the pin buffers,
// queues pin changes as timed events, sleeps and resumes the instance,
// drives blocks and fills constant audio inputs, and counts the calls and
// ticks spent in the process entry. Instance (the tests, the benchmarks and
// modhost) and the LV2 plug-ins both drive their modules through it.
//
// [owner] creates, opens and destroys it; [audio] queues events and drives
// blocks. Process, the answers to the module and the queue of pin changes
// at the current block allocate nothing once the capacities given at
// construction suffice (texts and status histories excepted, which only
// Instance asks for).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HostAbi.h"
#include "ModuleDescription.h"

namespace modhost {

struct StatusChange {
  uint32_t time;
  int32_t status;
};

struct ContractSetup {
  float sampleRate = 44100.0f;
  int32_t blockSize = 1024;
  int32_t extraCopies = 0;       // copies of a self-duplicating last pin beyond the first
  std::optional<double> tempo;   // beats per minute; none: GetTimeInfo answers null
  std::string fileFolder = ".";  // what relative file-name pins resolve against; "": nothing
  bool keepStatus = true;        // record every SetPinStatus (StatusHistory)
  // A text pin holding nothing hands the module a null address (else the
  // address of an empty text).
  bool emptyTextIsNull = false;
  size_t textCapacity = 0;    // bytes each text pin holds without allocating
  size_t eventCapacity = 64;  // pending events tracked without allocating
};

// Whose record the module's lead request answers with; null: its own.
struct LeadSource {
  void* (*record)(void* context) = nullptr;
  void* context = nullptr;
};

class ContractHost {
 public:
  // [any] The function a module's `main` or factory gets: it finds the
  // host from the record, without a lock.
  static intptr_t Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // Reads the descriptions of a record without opening it (opcodes 9 and 6).
  static ModuleDescription ReadDescription(void* record);

  // [owner] Takes over `instanceRecord`, a valid instance record made with
  // Callback, and reads its descriptions; throws std::bad_alloc (the
  // instance closed) when no memory is left to register it.
  ContractHost(void* instanceRecord, const ContractSetup& hostSetup, LeadSource leadSource = {});
  ~ContractHost();  // [owner] closes the instance (opcode 1)
  ContractHost(const ContractHost&) = delete;
  ContractHost& operator=(const ContractHost&) = delete;

  const ModuleDescription& Description() const { return description; }
  int32_t PinCount() const { return static_cast<int32_t>(pins.size()); }
  const PinDescription& Pin(int32_t index) const { return pins.at(static_cast<size_t>(index)); }

  // [owner] Sends sample rate and block size, sets up the pin buffers and opens.
  void Open();
  bool IsOpen() const { return opened; }

  void SetConnected(int32_t pin, bool on) { connected.at(static_cast<size_t>(pin)) = on; }
  // [audio] What GetTimeInfo answers from now on.
  void SetTempo(std::optional<double> bpm);
  const std::optional<double>& Tempo() const { return setup.tempo; }
  void SetFileFolder(const std::string& folder) { setup.fileFolder = folder; }

  // [audio] A pin change at an absolute sample-clock time; without a time,
  // at the next block's first frame.
  void Queue(int32_t pin, int32_t status, int32_t value, std::optional<uint32_t> time = {});
  void QueueRaw(const EventRecord& event);
  // [audio] A constant on an audio pin (status Step): its buffer is filled
  // when the change falls due and left alone after that (a module only
  // reads its input buffers).
  void SetAudio(int32_t pin, float value, std::optional<uint32_t> time = {});
  // [audio] A stream on an audio pin (status Streaming): the caller fills
  // Buffer(pin) before every block from that time on.
  void SetStream(int32_t pin, std::optional<uint32_t> time = {});
  // [owner] A text as a PinChange event; the module fetches it when due.
  void SetText(int32_t pin, const std::string& text, std::optional<uint32_t> time = {});
  // [audio] Between blocks: a text the pin holds at once, without an event
  // (a file name the module reads when it needs it); allocates nothing
  // within textCapacity.
  void SetTextNow(int32_t pin, const char* text);
  std::string PinText(int32_t pin) const { return texts.at(static_cast<size_t>(pin)); }

  float* Buffer(int32_t pin);

  // [audio] One block of `frames` frames (1 to the block size) at buffer
  // offset 0. An instance that asked to sleep is skipped (its outputs hold
  // their last value) until an event falls due in the block or Wake; it is
  // resumed first.
  void Process(int32_t frames);
  // [audio] The process entry as it is, for contract tests.
  void ProcessRaw(int32_t bufferOffset, int32_t sampleFrames);
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  uint32_t Clock() const { return clock; }
  void SetClock(uint32_t time) { clock = time; }
  void* Record() const { return record; }

  const std::vector<StatusChange>& StatusHistory(int32_t pin) const {
    return statusHistory.at(static_cast<size_t>(pin));
  }
  void ClearStatusHistory();

  bool Asleep() const { return asleep; }
  int32_t SleepRequests() const { return sleepRequests; }
  // [audio] Resumes a sleeping instance at the next block.
  void Wake() {
    asleep = false;
    wakePending = true;
  }
  // [owner] Between blocks: resumes a sleeping instance now.
  void ResumeNow();
  int64_t ProcessCalls() const { return processCalls; }
  // TickClock ticks spent inside the module's process entry so far.
  uint64_t ProcessTicks() const { return processTicks; }

 private:
  intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr);
  intptr_t AnswerFilePath(int32_t index, int32_t size, void* ptr) const;
  void FetchText(int32_t index, int32_t id);
  void ShowText(size_t pin);
  void LayOutBuffers();
  void FillConstantInputs(int32_t frames);
  void SkipAsleep(int32_t frames);
  void AddEventTime(uint32_t time);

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
    // In time order from `head` on; the entries before it are done.
    std::vector<AudioChange> pending;
    size_t head = 0;
  };

  void* record;
  DispatchFn dispatch = nullptr;
  ProcessFn process = nullptr;
  ContractSetup setup;  // its tempo and file folder as last set
  LeadSource lead;
  ModuleDescription description;
  std::vector<PinDescription> pins;  // described pins and self-duplicated copies
  // Every audio pin's buffer in one block, `bufferFrames` floats each from
  // a cache line of its own, so that an instance's buffers sit together
  // (null for the other pins).
  std::vector<float> bufferBlock;
  std::vector<float*> bufferOf;
  size_t bufferFrames = 0;
  std::map<int32_t, AudioInput> audioInputs;
  // The earliest pending change of any audio input, and whether one is stale:
  // until then no input buffer needs writing.
  uint32_t nextAudioChange = UINT32_MAX;
  bool anyStaleInput = false;
  std::vector<int32_t> audioOutputs;  // the audio output pins, found at Open
  std::vector<bool> connected;
  std::vector<std::vector<StatusChange>> statusHistory;
  std::vector<std::string> texts;               // current text per pin
  std::map<int32_t, std::string> pendingTexts;  // by the id sent as the event's value
  int32_t nextTextId = 1;
  // Due times of the events the module holds, a min-heap (std::greater).
  std::vector<uint32_t> eventTimes;
  alignas(8) unsigned char timeInfo[64] = {};
  uint32_t clock = 0;
  bool opened = false;
  bool asleep = false;
  bool wakePending = false;
  int32_t sleepRequests = 0;
  int64_t processCalls = 0;
  uint64_t processTicks = 0;
};

}  // namespace modhost
