#include "ContractHost.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "TickClock.h"

namespace modhost {

namespace {

template <typename T>
T ReadField(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
  return value;
}

// Which host answers for a record (the callback gets only the record): an
// open-addressed table of atomics, so that a lookup takes no lock and
// allocates nothing. A record is unique while its instance lives; a slot
// given up holds kGone, which lookups pass over and registrations reuse.
constexpr size_t kSlots = 4096;
void* const kGone = reinterpret_cast<void*>(uintptr_t{1});
struct Slot {
  std::atomic<void*> record{nullptr};
  std::atomic<ContractHost*> host{nullptr};
};
Slot slots[kSlots];
std::mutex registering;  // [owner] one registration or removal at a time

size_t Home(const void* record) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(record) >> 4) * 2654435761u) % kSlots;
}

bool Enlist(void* record, ContractHost* host) {
  std::lock_guard<std::mutex> lock(registering);
  for (size_t i = 0, at = Home(record); i < kSlots; ++i, at = (at + 1) % kSlots) {
    void* held = slots[at].record.load(std::memory_order_relaxed);
    if (held != nullptr && held != kGone) continue;
    slots[at].host.store(host, std::memory_order_relaxed);
    slots[at].record.store(record, std::memory_order_release);
    return true;
  }
  return false;
}

Slot* Find(const void* record) {
  for (size_t i = 0, at = Home(record); i < kSlots; ++i, at = (at + 1) % kSlots) {
    void* held = slots[at].record.load(std::memory_order_acquire);
    if (held == record) return &slots[at];
    if (held == nullptr) break;
  }
  return nullptr;
}

void Delist(const void* record) {
  std::lock_guard<std::mutex> lock(registering);
  Slot* slot = Find(record);
  if (slot == nullptr) return;
  slot->host.store(nullptr, std::memory_order_relaxed);
  slot->record.store(kGone, std::memory_order_release);
}

ContractHost* HostOf(const void* record) {
  const Slot* slot = Find(record);
  return slot != nullptr ? slot->host.load(std::memory_order_acquire) : nullptr;
}

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

intptr_t ContractHost::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float) {
  ContractHost* self = record != nullptr ? HostOf(record) : nullptr;
  // None: a record no host has taken over (a description read).
  return self != nullptr ? self->Answer(opcode, index, value, ptr) : 0;
}

ModuleDescription ContractHost::ReadDescription(void* record) {
  const auto dispatch = ReadField<DispatchFn>(record, RecordLayout::kDispatcher);
  ModuleDescription d;
  ModuleInfoRecord info{};
  dispatch(record, kGetModuleInfo, 0, 0, &info, 0.0f);
  d.name = Text(info.name);
  d.uniqueId = Text(info.uniqueId);
  d.about = Text(info.about);
  d.flags = info.flags;
  for (int32_t i = 0;; ++i) {
    PinInfoRecord pin{};
    if (dispatch(record, kGetPinInfo, i, 0, &pin, 0.0f) == 0) break;
    d.pins.push_back({i, Text(pin.name), pin.direction, pin.datatype, Text(pin.defaultValue),
                      Text(pin.extraText), pin.flags, pin.variable, false});
  }
  return d;
}

ContractHost::ContractHost(void* record, const ContractSetup& setup, LeadSource lead)
    : record_(record), setup_(setup), lead_(lead), tempo_(setup.tempo), fileFolder_(setup.fileFolder) {
  dispatch_ = ReadField<DispatchFn>(record_, RecordLayout::kDispatcher);
  process_ = ReadField<ProcessFn>(record_, RecordLayout::kProcess);
  if (!Enlist(record_, this)) {
    dispatch_(record_, kClose, 0, 0, nullptr, 0.0f);
    throw std::length_error("more module instances than the host can tell apart");
  }
  SetTempo(tempo_);
  eventTimes_.reserve(setup_.eventCapacity);
  description_ = ReadDescription(record_);
  pins_ = description_.pins;
  if (description_.LastPinDuplicates()) {
    const PinDescription last = pins_.back();
    for (int32_t c = 0; c < setup_.extraCopies; ++c) {
      PinDescription copy = last;
      copy.index = static_cast<int32_t>(pins_.size());
      copy.variable = nullptr;
      copy.isCopy = true;
      pins_.push_back(copy);
    }
  }
  const size_t n = pins_.size();
  buffers_.resize(n);
  connected_.assign(n, false);
  statusHistory_.resize(n);
  texts_.resize(n);
}

ContractHost::~ContractHost() {
  dispatch_(record_, kClose, 0, 0, nullptr, 0.0f);
  Delist(record_);
}

void ContractHost::Open() {
  Dispatch(kSetSampleRate, 0, 0, nullptr, setup_.sampleRate);
  Dispatch(kSetBlockSize, 0, setup_.blockSize);
  audioOutputs_.clear();
  for (PinDescription& pin : pins_) {
    const auto at = static_cast<size_t>(pin.index);
    if (pin.datatype == kAudio) {
      buffers_[at].assign(static_cast<size_t>(std::max(setup_.blockSize, 1)), 0.0f);
      if (pin.variable != nullptr) {
        float* address = buffers_[at].data();
        std::memcpy(pin.variable, &address, sizeof(address));
      }
      if (pin.direction == kOut) {
        audioOutputs_.push_back(pin.index);
      } else {
        audioInputs_[pin.index].pending.reserve(8);
      }
    } else if (pin.datatype == kText) {
      texts_[at].reserve(setup_.textCapacity);
      texts_[at] = pin.defaultValue;
      ShowText(at);
    }
  }
  opened_ = true;
  Dispatch(kOpen);
}

void ContractHost::SetTempo(std::optional<double> bpm) {
  tempo_ = bpm;
  if (bpm) std::memcpy(timeInfo_ + kTimeInfoTempo, &*bpm, sizeof(double));
}

void ContractHost::Queue(int32_t pin, int32_t status, int32_t value, std::optional<uint32_t> time) {
  EventRecord e{};
  e.time_stamp = time.value_or(clock_);
  e.kind = kPinChange;
  e.value1 = status;
  e.value2 = value;
  e.pointer = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
  QueueRaw(e);
}

void ContractHost::QueueRaw(const EventRecord& event) {
  AddEventTime(event.time_stamp);
  EventRecord copy = event;
  Dispatch(kQueueEvent, 0, 0, &copy);
}

void ContractHost::AddEventTime(uint32_t time) {
  eventTimes_.push_back(time);
  std::push_heap(eventTimes_.begin(), eventTimes_.end(), std::greater<>());
}

void ContractHost::SetAudio(int32_t pin, float value, std::optional<uint32_t> time) {
  AddAudioChange(pin, {time.value_or(clock_), false, value});
  Queue(pin, kStep, 0, time);
}

void ContractHost::SetStream(int32_t pin, std::optional<uint32_t> time) {
  AddAudioChange(pin, {time.value_or(clock_), true, 0.0f});
  Queue(pin, kStreaming, 0, time);
}

// Kept in time order, as the module orders the events: FillConstantInputs
// fills the buffer from one change's frame up to the next one's.
void ContractHost::AddAudioChange(int32_t pin, const AudioChange& change) {
  AudioInput& input = audioInputs_[pin];
  std::vector<AudioChange>& pending = input.pending;
  if (input.head == pending.size()) {
    pending.clear();
    input.head = 0;
  }
  const auto later =
      std::upper_bound(pending.begin() + static_cast<std::ptrdiff_t>(input.head), pending.end(), change.time,
                       [](uint32_t time, const AudioChange& c) { return time < c.time; });
  pending.insert(later, change);
  nextAudioChange_ = std::min(nextAudioChange_, change.time);
}

void ContractHost::SetText(int32_t pin, const std::string& text, std::optional<uint32_t> time) {
  const int32_t id = nextTextId_++;
  pendingTexts_[id] = text;
  Queue(pin, kStep, id, time);
}

void ContractHost::SetTextNow(int32_t pin, const char* text) {
  const auto at = static_cast<size_t>(pin);
  std::string& held = texts_.at(at);
  const size_t room = std::max(held.capacity(), setup_.textCapacity);
  held.assign(text, std::min(std::strlen(text), room));
  ShowText(at);
}

// The host writes a text pin's address into the module's variable.
void ContractHost::ShowText(size_t pin) {
  void* variable = pins_[pin].variable;
  if (variable == nullptr) return;
  const std::string& text = texts_[pin];
  const char* address = setup_.emptyTextIsNull && text.empty() ? nullptr : text.c_str();
  std::memcpy(variable, &address, sizeof(address));
}

float* ContractHost::Buffer(int32_t pin) {
  std::vector<float>& b = buffers_.at(static_cast<size_t>(pin));
  return b.empty() ? nullptr : b.data();
}

// A constant input's buffer is written when its value changes, through to
// the buffer's end, and then holds it for the blocks after.
void ContractHost::FillConstantInputs(int32_t frames) {
  const uint32_t end = clock_ + static_cast<uint32_t>(frames);
  if (!anyStaleInput_ && nextAudioChange_ >= end) return;
  nextAudioChange_ = UINT32_MAX;
  anyStaleInput_ = false;
  for (auto& entry : audioInputs_) {
    AudioInput& input = entry.second;
    std::vector<AudioChange>& pending = input.pending;
    if (input.stale || (input.head < pending.size() && pending[input.head].time < end)) {
      std::vector<float>& b = buffers_[static_cast<size_t>(entry.first)];
      float* buffer = b.data();
      int32_t pos = 0;
      auto fill = [&](int32_t to) {
        if (!input.streaming) std::fill(buffer + pos, buffer + to, input.value);
        pos = to;
      };
      while (input.head < pending.size() && pending[input.head].time < end) {
        const AudioChange change = pending[input.head++];
        fill(static_cast<int32_t>(std::max<uint32_t>(change.time, clock_) - clock_));
        input.streaming = change.streaming;
        input.value = change.value;
      }
      const int32_t changedAt = pos;
      fill(static_cast<int32_t>(b.size()));
      input.stale = !input.streaming && changedAt > 0;
    }
    if (input.head < pending.size()) nextAudioChange_ = std::min(nextAudioChange_, pending[input.head].time);
    anyStaleInput_ = anyStaleInput_ || input.stale;
  }
}

// As if the instance had gone on outputting its last frames: the outputs
// hold the value kept at each buffer's end.
void ContractHost::SkipAsleep(int32_t frames) {
  FillConstantInputs(frames);
  for (int32_t pin : audioOutputs_) {
    std::vector<float>& b = buffers_[static_cast<size_t>(pin)];
    std::fill(b.begin(), b.begin() + frames, b[b.size() - 1]);
  }
  clock_ += static_cast<uint32_t>(frames);
}

void ContractHost::Process(int32_t frames) {
  const uint32_t end = clock_ + static_cast<uint32_t>(frames);
  const bool eventDue = !eventTimes_.empty() && eventTimes_.front() < end;
  if (asleep_ && !eventDue) {
    SkipAsleep(frames);
    return;
  }
  if (asleep_ || wakePending_) {
    asleep_ = false;
    wakePending_ = false;
    Dispatch(kResume);
  }
  FillConstantInputs(frames);
  while (!eventTimes_.empty() && eventTimes_.front() < end) {
    std::pop_heap(eventTimes_.begin(), eventTimes_.end(), std::greater<>());
    eventTimes_.pop_back();
  }
  ProcessRaw(0, frames);
  // Keep each output's last sample at the buffer's end, where a skipped
  // block takes the held value from.
  for (int32_t pin : audioOutputs_) {
    std::vector<float>& b = buffers_[static_cast<size_t>(pin)];
    b[b.size() - 1] = b[static_cast<size_t>(frames) - 1];
  }
  clock_ = end;
}

void ContractHost::ResumeNow() {
  if (!asleep_) return;
  asleep_ = false;
  wakePending_ = false;
  Dispatch(kResume);
}

void ContractHost::ProcessRaw(int32_t bufferOffset, int32_t sampleFrames) {
  ++processCalls_;
  const uint64_t start = TickClock::Now();
  process_(record_, bufferOffset, sampleFrames);
  processTicks_ += TickClock::Now() - start;
}

intptr_t ContractHost::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  return dispatch_(record_, opcode, index, value, ptr, opt);
}

void ContractHost::ClearStatusHistory() {
  for (auto& h : statusHistory_) h.clear();
}

// [audio] (the pin change that asks, inside a block) The text the event
// names becomes the pin's.
void ContractHost::FetchText(int32_t index, int32_t id) {
  auto it = pendingTexts_.find(id);
  if (it != pendingTexts_.end()) {
    texts_[static_cast<size_t>(index)] = it->second;
    pendingTexts_.erase(it);
  }
  ShowText(static_cast<size_t>(index));
}

// A relative path is taken from the file folder; written without building
// a string, so the answer allocates nothing.
intptr_t ContractHost::AnswerFilePath(int32_t index, int32_t size, void* ptr) const {
  if (ptr == nullptr || size <= 0) return 0;
  const bool validPin = index >= 0 && index < PinCount();
  const std::string empty;
  const std::string& path = validPin ? texts_[static_cast<size_t>(index)] : empty;
  const bool absolute =
      !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
  auto* out = static_cast<char*>(ptr);
  const size_t room = static_cast<size_t>(size) - 1;
  size_t n = 0;
  auto put = [&](const char* s, size_t length) {
    const size_t take = std::min(length, room - n);
    std::memcpy(out + n, s, take);
    n += take;
  };
  if (!path.empty() && !absolute && !fileFolder_.empty()) {
    put(fileFolder_.data(), fileFolder_.size());
    put("/", 1);
  }
  put(path.data(), path.size());
  out[n] = '\0';
  return 0;
}

intptr_t ContractHost::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
  const bool validPin = index >= 0 && index < PinCount();
  const auto at = static_cast<size_t>(index);
  switch (opcode) {
    case kSetPinStatus:
      if (validPin && setup_.keepStatus) {
        statusHistory_[at].push_back({static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)), value});
      }
      return 0;
    case kIsPinConnected:
      return validPin && connected_[at] ? 1 : 0;
    case kFetchPinText:
      if (validPin) FetchText(index, value);
      return 0;
    case kGetSampleClock:
      return static_cast<intptr_t>(clock_);
    case kGetPinBuffer:
      return validPin && !buffers_[at].empty() ? reinterpret_cast<intptr_t>(buffers_[at].data()) : 0;
    case kGetTimeInfo:
      return tempo_ ? reinterpret_cast<intptr_t>(timeInfo_) : 0;
    case kRequestSleep:
      asleep_ = true;
      ++sleepRequests_;
      return 0;
    case kGetLeadInstance: {
      if (ptr == nullptr) return 0;
      void* leadRecord = lead_.record != nullptr ? lead_.record(lead_.context) : nullptr;
      if (leadRecord == nullptr) leadRecord = record_;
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
