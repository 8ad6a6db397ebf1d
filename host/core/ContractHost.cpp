/*
 * Carries out the host's half of the contract around one instance record. Construction reads the
 * two entry points and the descriptions, and Open must follow before Process, since it lays out
 * the buffers. A pin change then travels two ways: the event goes to the module, while its due
 * time stays here so that Process knows when a sleeping instance must run. Audio values wait in
 * per-pin lists until FillConstantInputs writes them into the buffers. Calls back from the module
 * enter at Callback and end in Answer, which works on the same clock, texts and buffers.
 */
#include "ContractHost.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "RecordRegistry.h"
#include "TickClock.h"

namespace modhost {

namespace {

// Modules may leave a text field null, and building a std::string from null is undefined.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

intptr_t ContractHost::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float) {
  ContractHost* self = record != nullptr ? RecordRegistry::HostOf(record) : nullptr;
  // None: a record no host has taken over (a description read).
  return self != nullptr ? self->Answer(opcode, index, value, ptr) : 0;
}

ModuleDescription ContractHost::ReadDescription(void* record) {
  const auto dispatcher = ReadField<DispatchFn>(record, RecordLayout::kDispatcher);
  ModuleDescription d;
  ModuleInfoRecord info{};
  dispatcher(record, kGetModuleInfo, 0, 0, &info, 0.0f);
  d.name = Text(info.name);
  d.uniqueId = Text(info.uniqueId);
  d.about = Text(info.about);
  d.flags = info.flags;
  // The pin count is found by asking upwards until the dispatcher answers 0, so three pins take
  // four calls. The record is zeroed for each call, so a field the module leaves alone reads as
  // null or 0. Texts are copied, but `variable` still points at the module's own storage.
  for (int32_t i = 0;; ++i) {
    PinInfoRecord pin{};
    if (dispatcher(record, kGetPinInfo, i, 0, &pin, 0.0f) == 0) break;
    d.pins.push_back({i, Text(pin.name), pin.direction, pin.datatype, Text(pin.defaultValue),
                      Text(pin.extraText), pin.flags, pin.variable, false});
  }
  return d;
}

ContractHost::ContractHost(void* instanceRecord, const ContractSetup& hostSetup, LeadSource leadSource)
    : record(instanceRecord), setup(hostSetup), lead(leadSource) {
  dispatch = ReadField<DispatchFn>(record, RecordLayout::kDispatcher);
  process = ReadField<ProcessFn>(record, RecordLayout::kProcess);
  // Enlisted before the descriptions are read, so requests the module makes meanwhile reach this
  // host. A constructor that throws runs no destructor, hence the close here.
  if (!RecordRegistry::Enlist(record, this)) {
    dispatch(record, kClose, 0, 0, nullptr, 0.0f);
    throw std::bad_alloc();
  }
  // The setup already holds the tempo; this call also puts it into the bytes kGetTimeInfo hands
  // out.
  SetTempo(setup.tempo);
  eventTimes.reserve(setup.eventCapacity);
  description = ReadDescription(record);
  pins = description.pins;
  if (description.LastPinDuplicates()) {
    // Taken by value, because push_back may move the vector's storage. With three described pins
    // and two extra copies, the copies get indices 3 and 4. Their null variable keeps Open and
    // ShowText from overwriting the address belonging to the described pin.
    const PinDescription last = pins.back();
    for (int32_t c = 0; c < setup.extraCopies; ++c) {
      PinDescription copy = last;
      copy.index = static_cast<int32_t>(pins.size());
      copy.variable = nullptr;
      copy.isCopy = true;
      pins.push_back(copy);
    }
  }
  // Sized after the copies are added, so one index serves all the per-pin tables.
  const size_t n = pins.size();
  bufferOf.assign(n, nullptr);
  connected.assign(n, false);
  statusHistory.resize(n);
  texts.resize(n);
}

ContractHost::~ContractHost() {
  // Closed while still enlisted, so requests made during closing are still answered.
  dispatch(record, kClose, 0, 0, nullptr, 0.0f);
  RecordRegistry::Delist(record);
}

void ContractHost::Open() {
  Dispatch(kSetSampleRate, 0, 0, nullptr, setup.sampleRate);
  Dispatch(kSetBlockSize, 0, setup.blockSize);
  audioOutputs.clear();
  // Buffers and text addresses must be in the module's variables before kOpen is sent, as the
  // module may use them from then on.
  LayOutBuffers();
  for (PinDescription& pin : pins) {
    const auto at = static_cast<size_t>(pin.index);
    if (pin.datatype == kAudio) {
      if (pin.variable != nullptr) {
        float* address = bufferOf[at];
        std::memcpy(pin.variable, &address, sizeof(address));
      }
      if (pin.direction == kOut) {
        audioOutputs.push_back(pin.index);
      } else {
        // Creates the map entry and some room now, so that a later change during playback finds
        // both in place.
        audioInputs[pin.index].pending.reserve(8);
      }
    } else if (pin.datatype == kText) {
      // Reserved before the default is assigned, so later texts within the capacity need no new
      // storage.
      texts[at].reserve(setup.textCapacity);
      texts[at] = pin.defaultValue;
      ShowText(at);
    }
  }
  opened = true;
  Dispatch(kOpen);
}

// [owner] A block size's floats for every audio pin, zeroed, each from a
// cache line of its own.
void ContractHost::LayOutBuffers() {
  constexpr size_t kLine = 64 / sizeof(float);  // floats in a cache line
  bufferFrames = static_cast<size_t>(std::max(setup.blockSize, 1));
  // Rounds up to whole cache lines: 100 frames become 112 floats, and 1024 stay 1024. The block
  // gets 15 spare floats so its start can be moved to a line boundary.
  const size_t stride = (bufferFrames + kLine - 1) / kLine * kLine;
  size_t count = 0;
  for (const PinDescription& pin : pins) count += pin.datatype == kAudio ? 1 : 0;
  bufferBlock.assign(count * stride + kLine - 1, 0.0f);
  const auto address = reinterpret_cast<uintptr_t>(bufferBlock.data());
  // An address 16 bytes past a boundary gives 48 bytes, so 12 floats are skipped; the outer
  // remainder turns 64 into 0 when the block is already aligned.
  float* next = bufferBlock.data() + ((64 - address % 64) % 64) / sizeof(float);
  for (const PinDescription& pin : pins) {
    const auto at = static_cast<size_t>(pin.index);
    bufferOf[at] = pin.datatype == kAudio ? next : nullptr;
    if (pin.datatype == kAudio) next += stride;
  }
}

void ContractHost::SetTempo(std::optional<double> bpm) {
  setup.tempo = bpm;
  // Without a tempo the old bytes stay, but Answer then hands out 0 instead of their address.
  if (bpm) std::memcpy(timeInfo + kTimeInfoTempo, &*bpm, sizeof(double));
}

void ContractHost::Queue(int32_t pin, int32_t status, int32_t value, std::optional<uint32_t> time) {
  EventRecord e{};
  e.time_stamp = time.value_or(clock);
  e.kind = kPinChange;
  e.value1 = status;
  e.value2 = value;
  // The pin index itself travels in the pointer field; nothing is pointed at.
  e.pointer = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
  QueueRaw(e);
}

void ContractHost::QueueRaw(const EventRecord& event) {
  AddEventTime(event.time_stamp);
  // Dispatch takes a non-const pointer, so the module gets a copy that lasts for the call.
  EventRecord copy = event;
  Dispatch(kQueueEvent, 0, 0, &copy);
}

void ContractHost::AddEventTime(uint32_t time) {
  eventTimes.push_back(time);
  // With std::greater the earliest time is at the front: 300, 100, 200 gives 100.
  std::push_heap(eventTimes.begin(), eventTimes.end(), std::greater<>());
}

void ContractHost::SetAudio(int32_t pin, float value, std::optional<uint32_t> time) {
  // The value reaches the module through the buffer, so the event carries 0. Both halves use the
  // same time, or the status would not match the samples.
  AddAudioChange(pin, {time.value_or(clock), false, value});
  Queue(pin, kStep, 0, time);
}

void ContractHost::SetStream(int32_t pin, std::optional<uint32_t> time) {
  AddAudioChange(pin, {time.value_or(clock), true, 0.0f});
  Queue(pin, kStreaming, 0, time);
}

// Kept in time order, as the module orders the events: FillConstantInputs
// fills the buffer from one change's frame up to the next one's.
void ContractHost::AddAudioChange(int32_t pin, const AudioChange& change) {
  AudioInput& input = audioInputs[pin];
  std::vector<AudioChange>& pending = input.pending;
  // Once all entries are done the list restarts from empty, reusing its storage.
  if (input.head == pending.size()) {
    pending.clear();
    input.head = 0;
  }
  // Searches from `head`, as earlier entries are done. A change at an equal time goes behind those
  // already there, so the one set last wins.
  const auto later =
      std::upper_bound(pending.begin() + static_cast<std::ptrdiff_t>(input.head), pending.end(), change.time,
                       [](uint32_t time, const AudioChange& c) { return time < c.time; });
  pending.insert(later, change);
  nextAudioChange = std::min(nextAudioChange, change.time);
}

void ContractHost::SetText(int32_t pin, const std::string& text, std::optional<uint32_t> time) {
  // Each text waits under its own id, so several changes queued for one pin do not overwrite each
  // other before FetchText collects them.
  const int32_t id = nextTextId++;
  pendingTexts[id] = text;
  Queue(pin, kStep, id, time);
}

void ContractHost::SetTextNow(int32_t pin, const char* text) {
  const auto at = static_cast<size_t>(pin);
  std::string& held = texts.at(at);
  // A longer text is cut to what fits: at a capacity of 256, a 300-byte text keeps its first 256
  // bytes. `text` must not be null.
  const size_t room = std::max(held.capacity(), setup.textCapacity);
  held.assign(text, std::min(std::strlen(text), room));
  ShowText(at);
}

// The host writes a text pin's address into the module's variable.
void ContractHost::ShowText(size_t pin) {
  // Must run after each change of the text, since an assignment can move its characters and leave
  // the module with an old address.
  void* variable = pins[pin].variable;
  if (variable == nullptr) return;
  const std::string& text = texts[pin];
  const char* address = setup.emptyTextIsNull && text.empty() ? nullptr : text.c_str();
  std::memcpy(variable, &address, sizeof(address));
}

float* ContractHost::Buffer(int32_t pin) { return bufferOf.at(static_cast<size_t>(pin)); }

// A constant input's buffer is written when its value changes, through to
// the buffer's end, and then holds it for the blocks after.
void ContractHost::FillConstantInputs(int32_t frames) {
  const uint32_t end = clock + static_cast<uint32_t>(frames);
  if (!anyStaleInput && nextAudioChange >= end) return;
  nextAudioChange = UINT32_MAX;
  anyStaleInput = false;
  for (auto& entry : audioInputs) {
    AudioInput& input = entry.second;
    std::vector<AudioChange>& pending = input.pending;
    if (input.stale || (input.head < pending.size() && pending[input.head].time < end)) {
      float* buffer = bufferOf[static_cast<size_t>(entry.first)];
      int32_t pos = 0;
      // Writes the current value from `pos` up to `to`; while streaming it moves on without
      // touching the caller's samples.
      auto fill = [&](int32_t to) {
        if (!input.streaming) std::fill(buffer + pos, buffer + to, input.value);
        pos = to;
      };
      while (input.head < pending.size() && pending[input.head].time < end) {
        const AudioChange change = pending[input.head++];
        // At clock 1000, a change at 1010 first fills frames 0 to 9 with the old value. An overdue
        // one at 990 is raised to 1000 and takes effect at frame 0.
        fill(static_cast<int32_t>(std::max<uint32_t>(change.time, clock) - clock));
        input.streaming = change.streaming;
        input.value = change.value;
      }
      const int32_t changedAt = pos;
      fill(static_cast<int32_t>(bufferFrames));
      // In that example frames 0 to 9 still hold the old value, so the next call refills from 0
      // and clears the flag. A change at frame 0 leaves nothing to refill.
      input.stale = !input.streaming && changedAt > 0;
    }
    if (input.head < pending.size()) nextAudioChange = std::min(nextAudioChange, pending[input.head].time);
    anyStaleInput = anyStaleInput || input.stale;
  }
}

// As if the instance had gone on outputting its last frames: the outputs
// hold the value kept at each buffer's end.
void ContractHost::SkipAsleep(int32_t frames) {
  // Inputs are kept current during sleep, so the instance finds the right values when it resumes.
  FillConstantInputs(frames);
  for (int32_t pin : audioOutputs) {
    float* b = bufferOf[static_cast<size_t>(pin)];
    std::fill(b, b + frames, b[bufferFrames - 1]);
  }
  clock += static_cast<uint32_t>(frames);
}

void ContractHost::Process(int32_t frames) {
  const uint32_t end = clock + static_cast<uint32_t>(frames);
  // At clock 1000 with 64 frames, an event at 1063 is due now and one at 1064 waits for the next
  // block.
  const bool eventDue = !eventTimes.empty() && eventTimes.front() < end;
  if (asleep && !eventDue) {
    SkipAsleep(frames);
    return;
  }
  if (asleep || wakePending) {
    // Cleared before the module is called, so a sleep request it makes from here on stands.
    asleep = false;
    wakePending = false;
    Dispatch(kResume);
  }
  FillConstantInputs(frames);
  while (!eventTimes.empty() && eventTimes.front() < end) {
    std::pop_heap(eventTimes.begin(), eventTimes.end(), std::greater<>());
    eventTimes.pop_back();
  }
  ProcessRaw(0, frames);
  // Keep each output's last sample at the buffer's end, where a skipped
  // block takes the held value from.
  for (int32_t pin : audioOutputs) {
    float* b = bufferOf[static_cast<size_t>(pin)];
    b[bufferFrames - 1] = b[static_cast<size_t>(frames) - 1];
  }
  // Moved on after the call, so kGetSampleClock answers the block's first frame while the module
  // runs.
  clock = end;
}

void ContractHost::ResumeNow() {
  if (!asleep) return;
  // Both flags come down, so the next Process does not send kResume again.
  asleep = false;
  wakePending = false;
  Dispatch(kResume);
}

// Leaves the clock, the due times and the input buffers alone; Process sees to those. The ticks
// include the time spent answering requests made during the call.
void ContractHost::ProcessRaw(int32_t bufferOffset, int32_t sampleFrames) {
  ++processCalls;
  const uint64_t start = TickClock::Now();
  process(record, bufferOffset, sampleFrames);
  processTicks += TickClock::Now() - start;
}

intptr_t ContractHost::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  return dispatch(record, opcode, index, value, ptr, opt);
}

void ContractHost::ClearStatusHistory() {
  for (auto& h : statusHistory) h.clear();
}

// [audio] (the pin change that asks, inside a block) The text the event
// names becomes the pin's.
void ContractHost::FetchText(int32_t index, int32_t id) {
  auto it = pendingTexts.find(id);
  if (it != pendingTexts.end()) {
    // Copied and then erased, so a second fetch with the same id leaves the text as it is and just
    // shows its address again.
    texts[static_cast<size_t>(index)] = it->second;
    pendingTexts.erase(it);
  }
  ShowText(static_cast<size_t>(index));
}

// A relative path is taken from the file folder; written without building
// a string, so the answer allocates nothing.
intptr_t ContractHost::AnswerFilePath(int32_t index, int32_t size, void* ptr) const {
  if (ptr == nullptr || size <= 0) return 0;
  const bool validPin = index >= 0 && index < PinCount();
  // A named const string lets both arms of the choice below bind by reference, without copying the
  // path. An invalid pin thus yields an empty path.
  const std::string empty;
  const std::string& path = validPin ? texts[static_cast<size_t>(index)] : empty;
  const bool absolute =
      !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
  auto* out = static_cast<char*>(ptr);
  const size_t room = static_cast<size_t>(size) - 1;
  size_t n = 0;
  auto put = [&](const char* s, size_t length) {
    // Clips each piece to the room left, with one byte kept for the terminator. Folder ".", path
    // "kick.wav" and size 8 give "./kick.".
    const size_t take = std::min(length, room - n);
    std::memcpy(out + n, s, take);
    n += take;
  };
  if (!path.empty() && !absolute && !setup.fileFolder.empty()) {
    put(setup.fileFolder.data(), setup.fileFolder.size());
    put("/", 1);
  }
  put(path.data(), path.size());
  out[n] = '\0';
  return 0;
}

intptr_t ContractHost::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
  const bool validPin = index >= 0 && index < PinCount();
  // Meaningful only where validPin holds; each use below tests that first.
  const auto at = static_cast<size_t>(index);
  switch (opcode) {
    case kSetPinStatus:
      if (validPin && setup.keepStatus) {
        // The time of the change arrives in the pointer argument, as a number.
        statusHistory[at].push_back({static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)), value});
      }
      return 0;
    case kIsPinConnected:
      return validPin && connected[at] ? 1 : 0;
    case kFetchPinText:
      if (validPin) FetchText(index, value);
      return 0;
    case kGetSampleClock:
      return static_cast<intptr_t>(clock);
    case kGetPinBuffer:
      return validPin ? reinterpret_cast<intptr_t>(bufferOf[at]) : 0;
    case kGetTimeInfo:
      return setup.tempo ? reinterpret_cast<intptr_t>(timeInfo) : 0;
    case kRequestSleep:
      // Takes effect at the next Process; the running block is finished normally.
      asleep = true;
      ++sleepRequests;
      return 0;
    case kGetLeadInstance: {
      if (ptr == nullptr) return 0;
      void* leadRecord = lead.record != nullptr ? lead.record(lead.context) : nullptr;
      // Without a lead the instance is its own. The answer goes through `ptr`, while the return
      // value stays 0.
      if (leadRecord == nullptr) leadRecord = record;
      std::memcpy(ptr, &leadRecord, sizeof(leadRecord));
      return 0;
    }
    case kGetPinCount:
      return PinCount();
    case kGetPinFilePath:
      return AnswerFilePath(index, value, ptr);
    default:
      return 0;
  }
}

}  // namespace modhost
