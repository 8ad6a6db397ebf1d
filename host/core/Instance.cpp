#include "Instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ModuleLibrary.h"

namespace modhost {

namespace {

// Which Instance answers for a record; the callback gets only the record.
std::mutex registryMutex;
std::unordered_map<void*, Instance*>& Registry() {
  static std::unordered_map<void*, Instance*> registry;
  return registry;
}

template <typename T>
T ReadField(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
  return value;
}

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

Instance::Instance(ModuleLibrary& library, const InstanceSetup& setup) : library_(library), setup_(setup) {
  record_ = library.Main()(&Instance::Callback);
  if (record_ == nullptr) throw LoadError("'" + library.Path() + "': main returned no instance");
  if (ReadField<int32_t>(record_, RecordLayout::kMagic) != kRecordMagic) {
    throw LoadError("'" + library.Path() + "': main returned a record without the magic number");
  }
  dispatch_ = ReadField<DispatchFn>(record_, RecordLayout::kDispatcher);
  process_ = ReadField<ProcessFn>(record_, RecordLayout::kProcess);
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry()[record_] = this;
  }
  library_.Register(this);
  description_ = ReadRecordDescription(dispatch_, record_);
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

Instance::~Instance() {
  dispatch_(record_, kClose, 0, 0, nullptr, 0.0f);
  library_.Unregister(this);
  std::lock_guard<std::mutex> lock(registryMutex);
  Registry().erase(record_);
}

ModuleDescription Instance::ReadRecordDescription(DispatchFn dispatch, void* record) {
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

ModuleDescription Instance::ReadDescription(ModuleLibrary& library) {
  void* record = library.Main()(&Instance::Callback);
  if (record == nullptr) throw LoadError("'" + library.Path() + "': main returned no instance");
  auto dispatch = ReadField<DispatchFn>(record, RecordLayout::kDispatcher);
  ModuleDescription d = ReadRecordDescription(dispatch, record);
  for (PinDescription& pin : d.pins) pin.variable = nullptr;  // the instance is gone
  dispatch(record, kClose, 0, 0, nullptr, 0.0f);
  return d;
}

int32_t Instance::PinIndex(const std::string& name) const {
  for (const PinDescription& pin : pins_) {
    if (!pin.isCopy && pin.name == name) return pin.index;
  }
  return -1;
}

void* Instance::Object() const { return ReadField<void*>(record_, RecordLayout::kObject); }
int32_t Instance::Magic() const { return ReadField<int32_t>(record_, RecordLayout::kMagic); }
int32_t Instance::Version() const { return ReadField<int32_t>(record_, RecordLayout::kVersion); }

void Instance::Open() {
  Dispatch(kSetSampleRate, 0, 0, nullptr, setup_.sampleRate);
  Dispatch(kSetBlockSize, 0, setup_.blockSize);
  audioOutputs_.clear();
  for (PinDescription& pin : pins_) {
    if (pin.datatype == kAudio) {
      buffers_[pin.index].assign(static_cast<size_t>(std::max(setup_.blockSize, 1)), 0.0f);
      if (pin.variable != nullptr) {
        float* address = buffers_[pin.index].data();
        std::memcpy(pin.variable, &address, sizeof(address));
      }
      if (pin.direction == kOut) {
        audioOutputs_.push_back(pin.index);
      } else {
        audioInputs_[pin.index];
      }
    } else if (pin.datatype == kText) {
      texts_[pin.index] = pin.defaultValue;
      if (pin.variable != nullptr) {
        const char* address = texts_[pin.index].c_str();
        std::memcpy(pin.variable, &address, sizeof(address));
      }
    }
  }
  opened_ = true;
  Dispatch(kOpen);
}

void Instance::SetConnected(int32_t pin, bool connected) { connected_.at(pin) = connected; }

void Instance::Queue(int32_t pin, int32_t status, int32_t value, std::optional<uint32_t> time) {
  EventRecord e{};
  e.time_stamp = time.value_or(clock_);
  e.kind = kPinChange;
  e.value1 = status;
  e.value2 = value;
  e.pointer = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
  QueueRaw(e);
}

void Instance::QueueRaw(const EventRecord& event) {
  eventTimes_.insert(event.time_stamp);
  EventRecord copy = event;
  Dispatch(kQueueEvent, 0, 0, &copy);
}

void Instance::SetFloat(int32_t pin, float value, std::optional<uint32_t> time) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  Queue(pin, kStep, bits, time);
}

void Instance::SetEnum(int32_t pin, int32_t value, std::optional<uint32_t> time) {
  Queue(pin, kStep, value, time);
}

void Instance::SetText(int32_t pin, const std::string& text, std::optional<uint32_t> time) {
  const int32_t id = nextTextId_++;
  pendingTexts_[id] = text;
  Queue(pin, kStep, id, time);
}

void Instance::SetAudio(int32_t pin, float value, std::optional<uint32_t> time) {
  AddAudioChange(pin, {time.value_or(clock_), false, value});
  Queue(pin, kStep, 0, time);
}

void Instance::SetStream(int32_t pin, std::optional<uint32_t> time) {
  AddAudioChange(pin, {time.value_or(clock_), true, 0.0f});
  Queue(pin, kStreaming, 0, time);
}

// Kept in time order, as the module orders the events: FillConstantInputs
// fills the buffer from one change's frame up to the next one's.
void Instance::AddAudioChange(int32_t pin, const AudioChange& change) {
  std::deque<AudioChange>& pending = audioInputs_[pin].pending;
  const auto later = std::upper_bound(pending.begin(), pending.end(), change.time,
                                      [](uint32_t time, const AudioChange& c) { return time < c.time; });
  pending.insert(later, change);
  nextAudioChange_ = std::min(nextAudioChange_, change.time);
}

void Instance::SendDefaults(std::optional<uint32_t> time) {
  for (const PinDescription& pin : description_.pins) {
    if (pin.direction == kOut) continue;
    switch (pin.datatype) {
      case kAudio:
        // Audio pins show volts; 1.0 in the buffer stands for 10 V.
        SetAudio(pin.index, std::strtof(pin.defaultValue.c_str(), nullptr) * 0.1f, time);
        break;
      case kFloat:
        SetFloat(pin.index, std::strtof(pin.defaultValue.c_str(), nullptr), time);
        break;
      case kEnum:
      case kBool:
        // A list pin's default is its item's value as a decimal number.
        SetEnum(pin.index, static_cast<int32_t>(std::strtol(pin.defaultValue.c_str(), nullptr, 10)), time);
        break;
      case kText:
        SetText(pin.index, pin.defaultValue, time);
        break;
      default:
        break;
    }
  }
}

float* Instance::Buffer(int32_t pin) {
  std::vector<float>& b = buffers_.at(pin);
  return b.empty() ? nullptr : b.data();
}

// A constant input's buffer is written when its value changes, through to
// the buffer's end, and then holds it for the blocks after.
void Instance::FillConstantInputs(int32_t frames) {
  const uint32_t end = clock_ + static_cast<uint32_t>(frames);
  if (!anyStaleInput_ && nextAudioChange_ >= end) return;
  nextAudioChange_ = UINT32_MAX;
  anyStaleInput_ = false;
  for (auto& entry : audioInputs_) {
    // Named, not bound: clang before 16 cannot capture a structured binding.
    const int32_t pin = entry.first;
    auto& input = entry.second;
    if (input.stale || (!input.pending.empty() && input.pending.front().time < end)) {
      std::vector<float>& b = buffers_[pin];
      float* buffer = b.data();
      int32_t pos = 0;
      auto fill = [&](int32_t to) {
        if (!input.streaming) std::fill(buffer + pos, buffer + to, input.value);
        pos = to;
      };
      while (!input.pending.empty() && input.pending.front().time < end) {
        const AudioChange change = input.pending.front();
        input.pending.pop_front();
        fill(static_cast<int32_t>(std::max<uint32_t>(change.time, clock_) - clock_));
        input.streaming = change.streaming;
        input.value = change.value;
      }
      const int32_t changedAt = pos;
      fill(static_cast<int32_t>(b.size()));
      input.stale = !input.streaming && changedAt > 0;
    }
    if (!input.pending.empty()) nextAudioChange_ = std::min(nextAudioChange_, input.pending.front().time);
    anyStaleInput_ = anyStaleInput_ || input.stale;
  }
}

void Instance::Process(int32_t frames) {
  const uint32_t end = clock_ + static_cast<uint32_t>(frames);
  const bool eventDue = !eventTimes_.empty() && *eventTimes_.begin() < end;
  if (asleep_ && !eventDue) {
    FillConstantInputs(frames);
    for (int32_t pin : audioOutputs_) {
      std::vector<float>& b = buffers_[pin];
      std::fill(b.begin(), b.begin() + frames, b[b.size() - 1]);
    }
    clock_ = end;
    return;
  }
  if (asleep_ || wakePending_) {
    asleep_ = false;
    wakePending_ = false;
    Dispatch(kResume);
  }
  FillConstantInputs(frames);
  eventTimes_.erase(eventTimes_.begin(), eventTimes_.lower_bound(end));
  ProcessRaw(0, frames);
  // Keep each output's last sample at the buffer's end, where a skipped
  // block takes the held value from.
  for (int32_t pin : audioOutputs_) {
    std::vector<float>& b = buffers_[pin];
    b[b.size() - 1] = b[frames - 1];
  }
  clock_ = end;
}

void Instance::ProcessRaw(int32_t bufferOffset, int32_t sampleFrames) {
  ++processCalls_;
  const uint64_t start = TickClock::Now();
  process_(record_, bufferOffset, sampleFrames);
  processTicks_ += TickClock::Now() - start;
}

intptr_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  return dispatch_(record_, opcode, index, value, ptr, opt);
}

const std::vector<StatusChange>& Instance::StatusHistory(int32_t pin) const { return statusHistory_.at(pin); }

void Instance::ClearStatusHistory() {
  for (auto& h : statusHistory_) h.clear();
}

std::string Instance::PinText(int32_t pin) const { return texts_.at(pin); }

intptr_t Instance::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float) {
  Instance* self;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(record);
    if (it == Registry().end()) return 0;  // a throw-away instance made by ReadDescription()
    self = it->second;
  }
  return self->Answer(opcode, index, value, ptr);
}

intptr_t Instance::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
  const bool validPin = index >= 0 && index < PinCount();
  switch (opcode) {
    case kSetPinStatus:
      if (validPin) {
        statusHistory_[index].push_back({static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)), value});
      }
      return 0;
    case kIsPinConnected:
      return validPin && connected_[index] ? 1 : 0;
    case kFetchPinText: {
      if (!validPin) return 0;
      auto it = pendingTexts_.find(value);
      if (it != pendingTexts_.end()) {
        texts_[index] = it->second;
        pendingTexts_.erase(it);
      }
      const PinDescription& pin = pins_[index];
      if (pin.variable != nullptr) {
        const char* address = texts_[index].c_str();
        std::memcpy(pin.variable, &address, sizeof(address));
      }
      return 0;
    }
    case kGetSampleClock:
      return static_cast<intptr_t>(clock_);
    case kGetPinBuffer:
      return validPin && !buffers_[index].empty() ? reinterpret_cast<intptr_t>(buffers_[index].data()) : 0;
    case kGetTimeInfo: {
      if (!setup_.tempo) return 0;
      const double bpm = *setup_.tempo;
      std::memcpy(timeInfo_ + 32, &bpm, sizeof(bpm));
      return reinterpret_cast<intptr_t>(timeInfo_);
    }
    case kRequestSleep:
      asleep_ = true;
      ++sleepRequests_;
      return 0;
    case kGetLeadInstance: {
      if (ptr == nullptr) return 0;
      Instance* lead = library_.Lead();
      void* leadRecord = lead != nullptr ? lead->record_ : record_;
      std::memcpy(ptr, &leadRecord, sizeof(leadRecord));
      return 0;
    }
    case kGetPinCount:
      return PinCount();
    case kGetPinFilePath: {
      if (ptr == nullptr || value <= 0) return 0;
      std::string path = validPin ? texts_[index] : std::string();
      const bool absolute =
          !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
      if (!path.empty() && !absolute) path = setup_.fileFolder + "/" + path;
      const size_t n = std::min(path.size(), static_cast<size_t>(value) - 1);
      std::memcpy(ptr, path.data(), n);
      static_cast<char*>(ptr)[n] = '\0';
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace modhost
