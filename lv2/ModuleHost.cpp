#include "ModuleHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../dsp/FloatMode.h"
#include "../se_sdk/Descriptions.h"
#include "../se_sdk/SEModule_base.h"
#include "../se_sdk/SeEvent.h"

namespace lv2host {

namespace {

constexpr double kDefaultTempo = 120.0;  // beats per minute
constexpr size_t kTempoOffset = 32;      // bytes into the time record
constexpr int32_t kStep = 1;
constexpr int32_t kStreaming = 2;
constexpr int32_t kMiddleC = 60;        // MIDI note that plays at the recorded speed
constexpr double kBypassRampMs = 10.0;  // the bypass crossfade

// The host's own pointer lives in the record's last reserved words, which
// the module never reads or writes.
void StoreHost(HostRecord* record, ModuleHost* host) {
  static_assert(sizeof(record->reserved4) >= sizeof(host));
  std::memcpy(record->reserved4, &host, sizeof(host));
}

ModuleHost* HostOf(HostRecord* record) {
  ModuleHost* host;
  std::memcpy(&host, record->reserved4, sizeof(host));
  return host;
}

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

ModuleHost::ModuleHost(ModuleFactory factory, double sampleRate, Layout layout, int32_t maxBlock)
    : layout_(layout),
      sampleRate_(static_cast<float>(sampleRate)),
      blockSize_(maxBlock > 0 ? maxBlock : kDefaultBlock) {
  const int32_t copies = layout.copies;
  record_ = factory(&ModuleHost::Callback);
  if (record_ == nullptr) return;
  StoreHost(record_, this);
  std::memcpy(timeInfo_ + kTempoOffset, &kDefaultTempo, sizeof(kDefaultTempo));

  std::vector<PinFacts> facts;
  std::vector<void*> variables;
  for (int32_t i = 0;; ++i) {
    PinInfo info{};
    if (record_->dispatcher(record_, kOpGetPinInfo, i, 0, &info, 0.0f) == 0) break;
    facts.push_back({i, Text(info.name), info.direction, info.datatype, Text(info.defaultValue),
                     Text(info.extraText), info.flags});
    variables.push_back(info.variable);
  }
  ports_ = PlanPorts(facts, layout);
  const bool duplicates = !facts.empty() && (facts.back().flags & kFlagSelfDuplicating) != 0;
  const size_t count = facts.size() + (duplicates ? static_cast<size_t>(copies) : 0);
  pins_.resize(count);
  held_.assign(count, 0.0f);
  for (size_t i = 0; i < count; ++i) {
    const PinFacts& f = facts[std::min(i, facts.size() - 1)];
    Pin& pin = pins_[i];
    pin.variable = i < facts.size() ? variables[i] : nullptr;
    if ((f.flags & kFlagFileName) != 0 && fileNamePin_ < 0) fileNamePin_ = static_cast<int32_t>(i);
    if (f.datatype == kDtAudio) {
      pin.buffer.assign(static_cast<size_t>(blockSize_), 0.0f);
      if (pin.variable != nullptr) {
        float* address = pin.buffer.data();
        std::memcpy(pin.variable, &address, sizeof(address));
      }
      if (f.direction == kDirOut) audioOuts_.push_back(static_cast<int32_t>(i));
    }
  }
  for (const PlannedPort& port : ports_) {
    if (port.kind == PortKind::kAudioIn || port.kind == PortKind::kAudioOut) pins_[port.pin].connected = true;
  }
  portData_.resize(ports_.size());
  for (size_t p = 0; p < ports_.size(); ++p) {
    portData_[p].last = ports_[p].defaultValue;
    if (ports_[p].feed == Feed::kReverse) reversePort_ = static_cast<int32_t>(p);
    if (ports_[p].note == NoteRole::kPitch) pitchPort_ = static_cast<int32_t>(p);
    if (ports_[p].enabled) enabledPort_ = static_cast<int32_t>(p);
    if (ports_[p].kind == PortKind::kAudioIn && dryPort_ < 0) dryPort_ = static_cast<int32_t>(p);
  }
  wetStep_ = static_cast<float>(1.0 / (kBypassRampMs * 0.001 * sampleRate));
  if (layout_.latency != nullptr) latencyFrames_ = layout_.latency(*this);

  record_->dispatcher(record_, kOpSetSampleRate, 0, 0, nullptr, sampleRate_);
  record_->dispatcher(record_, kOpSetBlockSize, 0, blockSize_, nullptr, 0.0f);
  record_->dispatcher(record_, kOpOpen, 0, 0, nullptr, 0.0f);
}

ModuleHost::~ModuleHost() {
  if (record_ != nullptr) record_->dispatcher(record_, kOpClose, 0, 0, nullptr, 0.0f);
}

SEModule_base* ModuleHost::Module() const {
  return record_ != nullptr ? static_cast<SEModule_base*>(record_->object) : nullptr;
}

float ModuleHost::PortValue(const char* symbol) const {
  for (size_t p = 0; p < ports_.size(); ++p) {
    if (ports_[p].kind != PortKind::kControlIn || ports_[p].symbol != symbol) continue;
    return portData_[p].data != nullptr ? *portData_[p].data : portData_[p].last;
  }
  return 0.0f;
}

int32_t ModuleHost::PortOf(PortKind kind) const {
  for (size_t p = 0; p < ports_.size(); ++p) {
    if (ports_[p].kind == kind) return static_cast<int32_t>(p);
  }
  return -1;
}

void ModuleHost::Connect(uint32_t port, void* data) {
  if (port < portData_.size()) portData_[port].data = static_cast<float*>(data);
}

void ModuleHost::Activate() {
  if (asleep_) {
    asleep_ = false;
    record_->dispatcher(record_, kOpResume, 0, 0, nullptr, 0.0f);
  }
  // After the first, only a changed size reallocates (the module keeps what
  // fits of its take).
  for (size_t p = 0; p < ports_.size(); ++p) {
    const PlannedPort& port = ports_[p];
    if (port.kind != PortKind::kControlIn || !port.atActivate) continue;
    const float value = portData_[p].data != nullptr ? *portData_[p].data : port.defaultValue;
    if (activated_ && value == portData_[p].last) continue;
    if (activated_) TakeChanged();
    portData_[p].last = value;
    Feed(port, value);
  }
  // Steady while the host runs the plug-in: a host recomputes the whole
  // session's latency at every change of it.
  if (layout_.latency != nullptr) latencyFrames_ = layout_.latency(*this);
  if (enabledPort_ >= 0) {
    dry_.assign(static_cast<size_t>(latencyFrames_) + 1, 0.0f);
    dryAt_ = 0;
    wetGain_ = Effective(static_cast<size_t>(enabledPort_)) > 0.0f ? 1.0f : 0.0f;
  }
  activated_ = true;
  sendAll_ = true;
  baseline_ = true;
}

bool ModuleHost::AddNote(uint32_t frame, int32_t note, bool on) {
  if (actionCount_ == kMaxActions) return false;
  actions_[actionCount_++] = {frame, note, on, 0.0};
  return true;
}

bool ModuleHost::AddAllOff(uint32_t frame, bool sound) {
  if (actionCount_ == kMaxActions) return false;
  actions_[actionCount_++] = {frame, sound ? kAllSoundOff : kAllNotesOff, false, 0.0};
  return true;
}

bool ModuleHost::AddTempo(uint32_t frame, double bpm) {
  if (actionCount_ == kMaxActions || !(bpm > 0.0) || !std::isfinite(bpm)) return false;
  actions_[actionCount_++] = {frame, kTempoAction, false, bpm};
  return true;
}

void ModuleHost::Release(int32_t note) {
  int32_t kept = 0;
  for (int32_t k = 0; k < keyCount_; ++k) {
    if (keys_[k] != note) keys_[kept++] = keys_[k];
  }
  keyCount_ = kept;
}

void ModuleHost::Apply(size_t action) {
  const Action& a = actions_[action];
  switch (a.note) {
    case kTempoAction: {
      double current;
      std::memcpy(&current, timeInfo_ + kTempoOffset, sizeof(current));
      if (current == a.bpm) return;
      std::memcpy(timeInfo_ + kTempoOffset, &a.bpm, sizeof(a.bpm));
      tempoChanged_ = true;
      return;
    }
    case kAllSoundOff:
      muted_ = true;
      keyCount_ = 0;
      return;
    case kAllNotesOff:
      keyCount_ = 0;
      return;
    default:
      // A key pressed again moves to the top; a key let go leaves the set
      // however often it went down.
      Release(a.note);
      if (a.on && keyCount_ < kKeys) {
        keys_[keyCount_++] = a.note;
        muted_ = false;
      }
      return;
  }
}

// A control input's value with what the held keys add.
float ModuleHost::Effective(size_t port) const {
  const PlannedPort& planned = ports_[port];
  const float value = portData_[port].data != nullptr ? *portData_[port].data : portData_[port].last;
  // The module plays on until its outputs have faded out.
  if (planned.enabled) return value > 0.0f || wetGain_ > 0.0f ? 1.0f : 0.0f;
  if (keyCount_ == 0) return value;
  switch (planned.note) {
    case NoteRole::kGate:
      return std::max(value, 1.0f);
    case NoteRole::kPitch:
      return value + static_cast<float>(keys_[keyCount_ - 1] - kMiddleC);  // semitones
    case NoteRole::kNone:
      break;
  }
  return value;
}

void ModuleHost::SetFile(const char* path) {
  const size_t n = std::min(std::strlen(path), static_cast<size_t>(kPathSize - 1));
  std::memcpy(path_, path, n);
  path_[n] = '\0';
  // The host writes a text pin's address; an empty path is no file at all.
  if (fileNamePin_ < 0 || pins_[static_cast<size_t>(fileNamePin_)].variable == nullptr) return;
  std::memcpy(text_, path_, sizeof text_);
  const char* address = text_[0] != '\0' ? text_ : nullptr;
  std::memcpy(pins_[static_cast<size_t>(fileNamePin_)].variable, &address, sizeof(address));
}

void ModuleHost::Deliver(int32_t pin, int32_t status, int32_t value) {
  SeEvent event{clock_, kEventPinChange, status, value, reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                nullptr};
  // As the block driver delivers an event stamped at the block's first
  // frame, without the queue's allocation; under the module's float mode,
  // as every entry into the module runs.
  FloatMode::Scope mode;
  Module()->HandleEvent(&event);
}

void ModuleHost::Feed(const PlannedPort& port, float value) {
  switch (port.feed) {
    case Feed::kLevel: {
      const bool reversed = port.note == NoteRole::kPitch && reversePort_ >= 0 &&
                            portData_[static_cast<size_t>(reversePort_)].last > 0.5f;
      std::vector<float>& buffer = pins_[port.pin].buffer;
      std::fill(buffer.begin(), buffer.end(), PinLevel(port, value, reversed));
      Deliver(port.pin, kStep, 0);
      break;
    }
    case Feed::kList:
      Deliver(port.pin, kStep, static_cast<int32_t>(std::lround(Clamped(port, value))));
      break;
    case Feed::kFloat: {
      const float clamped = Clamped(port, value);
      int32_t bits;
      std::memcpy(&bits, &clamped, sizeof(bits));
      Deliver(port.pin, kStep, bits);
      break;
    }
    case Feed::kReverse:
      if (pitchPort_ >= 0) {
        const auto pitch = static_cast<size_t>(pitchPort_);
        Feed(ports_[pitch], portData_[pitch].last);
      }
      break;
    case Feed::kNone:
      break;
  }
}

void ModuleHost::Run(uint32_t frames) {
  if (record_ == nullptr) return;
  // Actions in frame order (the host sends events in order; a stable
  // insertion sort keeps it so for those that came otherwise).
  for (size_t i = 1; i < actionCount_; ++i) {
    for (size_t j = i; j > 0 && actions_[j - 1].frame > actions_[j].frame; --j)
      std::swap(actions_[j - 1], actions_[j]);
  }
  uint32_t offset = 0;
  size_t next = 0;
  while (offset < frames) {
    size_t end = next;
    while (end < actionCount_ && actions_[end].frame <= offset) ++end;
    uint32_t stop = end < actionCount_ ? actions_[end].frame : frames;
    stop = std::min({stop, frames, offset + static_cast<uint32_t>(blockSize_)});
    Block(offset, static_cast<int32_t>(stop - offset), offset == 0, next, end);
    next = end;
    offset = stop;
  }
  actionCount_ = 0;
}

void ModuleHost::Skip(uint32_t frames) {
  for (size_t i = 1; i < actionCount_; ++i) {
    for (size_t j = i; j > 0 && actions_[j - 1].frame > actions_[j].frame; --j)
      std::swap(actions_[j - 1], actions_[j]);
  }
  for (size_t a = 0; a < actionCount_; ++a) Apply(a);
  actionCount_ = 0;
  for (size_t p = 0; p < ports_.size(); ++p) {
    float* data = portData_[p].data;
    if (ports_[p].kind == PortKind::kAudioOut && data != nullptr) std::fill(data, data + frames, 0.0f);
  }
}

void ModuleHost::Block(uint32_t offset, int32_t frames, bool ports, size_t firstAction, size_t endAction) {
  const auto n = static_cast<size_t>(frames);
  for (size_t a = firstAction; a < endAction; ++a) Apply(a);
  const bool baseline = baseline_;
  if (ports) baseline_ = false;
  const bool notes = endAction > firstAction;
  bool due = tempoChanged_;
  if (ports || notes) {
    due = due || sendAll_ || !streamsSent_;
    for (size_t p = 0; p < ports_.size() && !due; ++p) {
      const PlannedPort& port = ports_[p];
      due = port.kind == PortKind::kControlIn && !port.atActivate && Effective(p) != portData_[p].last;
    }
  }
  if (asleep_ && !due) {
    // As the host layer skips a sleeping instance: its outputs hold.
    for (size_t p = 0; p < ports_.size(); ++p) {
      const PlannedPort& port = ports_[p];
      float* data = portData_[p].data;
      if (data == nullptr) continue;
      const int32_t pin = port.mirror >= 0 ? port.mirror : port.pin;
      if (port.kind == PortKind::kAudioOut)
        std::fill(data + offset, data + offset + n, muted_ ? 0.0f : held_[pin]);
      if (port.kind == PortKind::kControlOut) *data = PortLevel(port, held_[pin], sampleRate_);
      if (port.kind == PortKind::kLatency) *data = latencyFrames_;
    }
    Bypass(offset, static_cast<uint32_t>(frames));
    clock_ += static_cast<uint32_t>(frames);
    return;
  }
  if (asleep_) {
    asleep_ = false;
    record_->dispatcher(record_, kOpResume, 0, 0, nullptr, 0.0f);
  }
  if (due) {
    for (size_t p = 0; p < ports_.size(); ++p) {
      const PlannedPort& port = ports_[p];
      if (port.kind == PortKind::kAudioIn && !streamsSent_) Deliver(port.pin, kStreaming, 0);
      if (port.kind != PortKind::kControlIn || port.atActivate) continue;
      const float value = Effective(p);
      if (!sendAll_ && value == portData_[p].last && !(tempoChanged_ && port.beats)) continue;
      // A trigger presses on a rise a run sees; a value restored, set before
      // activation or there at the first run is where it stands.
      const bool rise = value > 0.0f && !(portData_[p].last > 0.0f) && !baseline;
      portData_[p].last = value;
      if (port.note == NoteRole::kGate && rise) muted_ = false;
      if (port.reload) {
        reloadAsked_ = reloadAsked_ || rise;
        continue;
      }
      if (port.saves) {
        if (value > 0.0f && !rise) continue;  // the module sees On only as a press
        savePressed_ = savePressed_ || rise;
      }
      Feed(port, value);
    }
    sendAll_ = false;
    streamsSent_ = true;
    tempoChanged_ = false;
  }
  for (size_t p = 0; p < ports_.size(); ++p) {
    if (ports_[p].kind != PortKind::kAudioIn) continue;
    float* buffer = pins_[ports_[p].pin].buffer.data();
    const float* data = portData_[p].data;
    if (data != nullptr) {
      std::copy(data + offset, data + offset + n, buffer);
    } else {
      std::fill(buffer, buffer + n, 0.0f);
    }
  }
  for (size_t p = 0; p < ports_.size(); ++p) {
    if (ports_[p].records && portData_[p].last > 0.0f) TakeChanged();
  }
  record_->process(record_, 0, frames);
  for (size_t p = 0; p < ports_.size(); ++p) {
    const PlannedPort& port = ports_[p];
    float* data = portData_[p].data;
    if (data == nullptr) continue;
    if (port.kind == PortKind::kControlOut) {
      const float* buffer = pins_[port.pin].buffer.data();
      const float level = port.peak ? *std::max_element(buffer, buffer + n) : buffer[n - 1];
      *data = PortLevel(port, level, sampleRate_);
    } else if (port.kind == PortKind::kAudioOut) {
      const float* buffer = pins_[port.mirror >= 0 ? port.mirror : port.pin].buffer.data();
      if (muted_) {
        std::fill(data + offset, data + offset + n, 0.0f);
      } else {
        std::copy(buffer, buffer + n, data + offset);
      }
    } else if (port.kind == PortKind::kLatency) {
      *data = latencyFrames_;
    }
  }
  for (int32_t pin : audioOuts_)
    held_[static_cast<size_t>(pin)] = pins_[static_cast<size_t>(pin)].buffer[n - 1];
  Bypass(offset, static_cast<uint32_t>(frames));
  clock_ += static_cast<uint32_t>(frames);
}

void ModuleHost::Bypass(uint32_t offset, uint32_t frames) {
  if (enabledPort_ < 0 || dry_.empty()) return;
  const float* enabled = portData_[static_cast<size_t>(enabledPort_)].data;
  const float target = enabled == nullptr || *enabled > 0.0f ? 1.0f : 0.0f;
  const float* in = dryPort_ >= 0 ? portData_[static_cast<size_t>(dryPort_)].data : nullptr;
  const size_t length = dry_.size();
  float gain = wetGain_;
  size_t at = dryAt_;
  for (uint32_t i = 0; i < frames; ++i) {
    // The ring holds this frame's input and the latencyFrames_ before it:
    // the oldest, next to this one, is the input latencyFrames_ frames ago.
    dry_[at] = in != nullptr ? in[offset + i] : 0.0f;
    at = at + 1 == length ? 0 : at + 1;
    const float late = dry_[at];
    gain = target > gain ? std::min(target, gain + wetStep_) : std::max(target, gain - wetStep_);
    if (gain == 1.0f) continue;
    for (size_t p = 0; p < ports_.size(); ++p) {
      if (ports_[p].kind != PortKind::kAudioOut || portData_[p].data == nullptr) continue;
      float& out = portData_[p].data[offset + i];
      out = gain * out + (1.0f - gain) * late;
    }
  }
  wetGain_ = gain;
  dryAt_ = at;
}

intptr_t ModuleHost::Callback(HostRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                              float) {
  return HostOf(record)->Answer(opcode, index, value, ptr);
}

intptr_t ModuleHost::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
  const bool validPin = index >= 0 && static_cast<size_t>(index) < pins_.size();
  switch (opcode) {
    case kHostIsPinConnected:
      return validPin && pins_[static_cast<size_t>(index)].connected ? 1 : 0;
    case kHostGetSampleClock:
      return static_cast<intptr_t>(clock_);
    case kHostGetPinBuffer:
      return validPin && !pins_[static_cast<size_t>(index)].buffer.empty()
                 ? reinterpret_cast<intptr_t>(pins_[static_cast<size_t>(index)].buffer.data())
                 : 0;
    case kHostGetTimeInfo:
      return reinterpret_cast<intptr_t>(timeInfo_);
    case kHostRequestSleep:
      asleep_ = true;
      return 0;
    case kHostGetLeadInstance:
      // Each plug-in instance is its own lead: it records and plays its own take.
      if (ptr != nullptr) std::memcpy(ptr, &record_, sizeof(record_));
      return 0;
    case kHostGetPinCount:
      return static_cast<intptr_t>(pins_.size());
    case kHostGetPinFilePath: {
      if (ptr == nullptr || value <= 0) return 0;
      const size_t n = std::min(std::strlen(path_), static_cast<size_t>(value) - 1);
      std::memcpy(ptr, path_, n);
      static_cast<char*>(ptr)[n] = '\0';
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace lv2host
