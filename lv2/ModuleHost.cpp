#include "ModuleHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../dsp/FloatMode.h"
#include "../se_sdk/SEModule_base.h"
#include "../se_sdk/SeEvent.h"

namespace lv2host {

namespace {

constexpr double kDefaultTempo = 120.0;  // beats per minute
constexpr int32_t kMiddleC = 60;         // MIDI note that plays at the recorded speed
constexpr double kBypassRampMs = 10.0;   // the bypass crossfade
constexpr size_t kPendingEvents = 256;   // pin changes a run queues before a block, at most

modhost::ContractSetup HostSetup(float sampleRate, int32_t blockSize, int32_t copies) {
  modhost::ContractSetup setup;
  setup.sampleRate = sampleRate;
  setup.blockSize = blockSize;
  setup.extraCopies = copies;
  setup.tempo = kDefaultTempo;
  setup.fileFolder = "";  // the file parameter is an absolute path
  setup.keepStatus = false;
  setup.emptyTextIsNull = true;
  setup.textCapacity = ModuleHost::kPathSize - 1;
  setup.eventCapacity = kPendingEvents;
  return setup;
}

}  // namespace

ModuleHost::ModuleHost(ModuleFactory factory, double sampleRate, Layout layout, int32_t maxBlock)
    : layout_(layout),
      sampleRate_(static_cast<float>(sampleRate)),
      blockSize_(maxBlock > 0 ? maxBlock : kDefaultBlock) {
  const MadeModule made = factory(&modhost::ContractHost::Callback);
  if (made.record == nullptr) return;
  made_ = made.module;
  host_.emplace(made.record, HostSetup(sampleRate_, blockSize_, layout.copies));

  std::vector<PinFacts> facts;
  for (const modhost::PinDescription& pin : host_->Description().pins) {
    facts.push_back(
        {pin.index, pin.name, pin.direction, pin.datatype, pin.defaultValue, pin.extraText, pin.flags});
  }
  ports_ = PlanPorts(facts, layout);
  for (int32_t i = 0; i < host_->PinCount() && fileNamePin_ < 0; ++i) {
    if ((host_->Pin(i).flags & modhost::kFileNameFlag) != 0) fileNamePin_ = i;
  }
  for (const PlannedPort& port : ports_) {
    if (port.kind == PortKind::kAudioIn || port.kind == PortKind::kAudioOut)
      host_->SetConnected(port.pin, true);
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
  host_->Open();
}

ModuleHost::~ModuleHost() = default;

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
  host_->ResumeNow();
  // After the first, only a changed size reallocates (the module keeps what
  // fits of its take).
  for (size_t p = 0; p < ports_.size(); ++p) {
    const PlannedPort& port = ports_[p];
    if (port.kind != PortKind::kControlIn || !port.atActivate) continue;
    const float value = portData_[p].data != nullptr ? *portData_[p].data : port.defaultValue;
    if (activated_ && value == portData_[p].last) continue;
    if (activated_) TakeChanged();
    portData_[p].last = value;
    ApplyNow(port, value);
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
      if (host_->Tempo() == a.bpm) return;
      host_->SetTempo(a.bpm);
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
  // An empty path is no file at all: the module sees a null text.
  if (fileNamePin_ >= 0) host_->SetTextNow(fileNamePin_, path_);
}

// The memory-sizing values take effect at activation, on the owner thread,
// never inside run(): the contract delivers events only inside a block, and
// a block there would move the module a frame on. So this one change goes
// to the frame's delivery directly, as a block's first event would (the
// instance is awake and its clock is the host's).
void ModuleHost::ApplyNow(const PlannedPort& port, float value) {
  const float clamped = Clamped(port, value);
  int32_t bits;
  std::memcpy(&bits, &clamped, sizeof(bits));
  SeEvent event{host_->Clock(),
                kEventPinChange,
                modhost::kStep,
                bits,
                reinterpret_cast<void*>(static_cast<intptr_t>(port.pin)),
                nullptr};
  void* object;
  std::memcpy(&object, static_cast<const unsigned char*>(host_->Record()) + modhost::RecordLayout::kObject,
              sizeof(object));
  FloatMode::Scope mode;  // as every entry into the module runs
  static_cast<SEModule_base*>(object)->HandleEvent(&event);
}

void ModuleHost::Feed(const PlannedPort& port, float value) {
  switch (port.feed) {
    case Feed::kLevel: {
      const bool reversed = port.note == NoteRole::kPitch && reversePort_ >= 0 &&
                            portData_[static_cast<size_t>(reversePort_)].last > 0.5f;
      host_->SetAudio(port.pin, PinLevel(port, value, reversed));
      break;
    }
    case Feed::kList:
      host_->Queue(port.pin, modhost::kStep, static_cast<int32_t>(std::lround(Clamped(port, value))));
      break;
    case Feed::kFloat: {
      const float clamped = Clamped(port, value);
      int32_t bits;
      std::memcpy(&bits, &clamped, sizeof(bits));
      host_->Queue(port.pin, modhost::kStep, bits);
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
  if (!host_) return;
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
  // A sleeping instance stays asleep (its outputs hold) until a port moves.
  const bool sleeps = host_->Asleep() && !due;
  if (!sleeps) {
    if (host_->Asleep()) host_->Wake();
    if (due) SendPorts(baseline);
    for (size_t p = 0; p < ports_.size(); ++p) {
      if (ports_[p].kind != PortKind::kAudioIn) continue;
      float* buffer = host_->Buffer(ports_[p].pin);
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
  }
  host_->Process(frames);
  WritePorts(offset, n);
  Bypass(offset, static_cast<uint32_t>(frames));
}

// [audio] The pin changes of the ports that moved (every port after an
// activation), at the block's first frame.
void ModuleHost::SendPorts(bool baseline) {
  for (size_t p = 0; p < ports_.size(); ++p) {
    const PlannedPort& port = ports_[p];
    if (port.kind == PortKind::kAudioIn && !streamsSent_) host_->SetStream(port.pin);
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

// [audio] The block's outputs from the pin buffers (which hold their last
// frame while the instance sleeps).
void ModuleHost::WritePorts(uint32_t offset, size_t frames) {
  for (size_t p = 0; p < ports_.size(); ++p) {
    const PlannedPort& port = ports_[p];
    float* data = portData_[p].data;
    if (data == nullptr) continue;
    if (port.kind == PortKind::kControlOut) {
      const float* buffer = host_->Buffer(port.mirror >= 0 ? port.mirror : port.pin);
      const float level = port.peak ? *std::max_element(buffer, buffer + frames) : buffer[frames - 1];
      *data = PortLevel(port, level, sampleRate_);
    } else if (port.kind == PortKind::kAudioOut) {
      const float* buffer = host_->Buffer(port.mirror >= 0 ? port.mirror : port.pin);
      if (muted_) {
        std::fill(data + offset, data + offset + frames, 0.0f);
      } else {
        std::copy(buffer, buffer + frames, data + offset);
      }
    } else if (port.kind == PortKind::kLatency) {
      *data = latencyFrames_;
    }
  }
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

}  // namespace lv2host
