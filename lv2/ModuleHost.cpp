#include "ModuleHost.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

ModuleHost::ModuleHost(ModuleFactory factory, double rate, Layout form, int32_t maxBlock)
    : layout(form), sampleRate(static_cast<float>(rate)), blockSize(maxBlock > 0 ? maxBlock : kDefaultBlock) {
  const MadeModule built = factory(&modhost::ContractHost::Callback);
  if (built.record == nullptr) return;
  made = built.module;
  applyNow = built.applyNow;
  host.emplace(built.record, HostSetup(sampleRate, blockSize, form.copies));

  std::vector<PinFacts> facts;
  for (const modhost::PinDescription& pin : host->Description().pins) {
    facts.push_back(
        {pin.index, pin.name, pin.direction, pin.datatype, pin.defaultValue, pin.extraText, pin.flags});
  }
  ports = PlanPorts(facts, form);
  for (int32_t i = 0; i < host->PinCount() && fileNamePin < 0; ++i) {
    if ((host->Pin(i).flags & modhost::kFileNameFlag) != 0) fileNamePin = i;
  }
  for (const PlannedPort& port : ports) {
    if (port.kind == PortKind::kAudioIn || port.kind == PortKind::kAudioOut)
      host->SetConnected(port.pin, true);
  }
  portData.resize(ports.size());
  for (size_t p = 0; p < ports.size(); ++p) {
    portData[p].last = ports[p].defaultValue;
    if (ports[p].feed == Feed::kReverse) reversePort = static_cast<int32_t>(p);
    if (ports[p].note == NoteRole::kPitch) pitchPort = static_cast<int32_t>(p);
    if (ports[p].enabled) enabledPort = static_cast<int32_t>(p);
    if (ports[p].kind == PortKind::kAudioIn && dryPort < 0) dryPort = static_cast<int32_t>(p);
  }
  wetStep = static_cast<float>(1.0 / (kBypassRampMs * 0.001 * rate));
  if (form.latency != nullptr) latencyFrames = form.latency(*this);
  host->Open();
}

ModuleHost::~ModuleHost() = default;

float ModuleHost::ControlValue(int32_t pin) const {
  for (size_t p = 0; p < ports.size(); ++p) {
    if (ports[p].kind != PortKind::kControlIn || ports[p].pin != pin) continue;
    return Current(p);
  }
  return 0.0f;
}

int32_t ModuleHost::PortOf(PortKind kind) const {
  for (size_t p = 0; p < ports.size(); ++p) {
    if (ports[p].kind == kind) return static_cast<int32_t>(p);
  }
  return -1;
}

void ModuleHost::Connect(uint32_t port, void* data) {
  if (port < portData.size()) portData[port].data = static_cast<float*>(data);
}

void ModuleHost::Activate() {
  host->ResumeNow();
  // After the first, only a changed size reallocates (the module keeps what
  // fits of its take).
  for (size_t p = 0; p < ports.size(); ++p) {
    const PlannedPort& port = ports[p];
    if (port.kind != PortKind::kControlIn || !port.atActivate) continue;
    const float value = portData[p].data != nullptr ? *portData[p].data : port.defaultValue;
    if (activated && value == portData[p].last) continue;
    if (activated) TakeChanged();
    portData[p].last = value;
    ApplyNow(port, value);
  }
  // Steady while the host runs the plug-in: a host recomputes the whole
  // session's latency at every change of it.
  if (layout.latency != nullptr) latencyFrames = layout.latency(*this);
  if (enabledPort >= 0) {
    dry.assign(static_cast<size_t>(latencyFrames) + 1, 0.0f);
    dryAt = 0;
    wetGain = Effective(static_cast<size_t>(enabledPort)) > 0.0f ? 1.0f : 0.0f;
  }
  activated = true;
  sendAll = true;
  baseline = true;
}

bool ModuleHost::AddNote(uint32_t frame, int32_t note, bool on) {
  if (actionCount == kMaxActions) return false;
  actions[actionCount++] = {frame, note, on, 0.0};
  return true;
}

bool ModuleHost::AddAllOff(uint32_t frame, bool sound) {
  if (actionCount == kMaxActions) return false;
  actions[actionCount++] = {frame, sound ? kAllSoundOff : kAllNotesOff, false, 0.0};
  return true;
}

bool ModuleHost::AddTempo(uint32_t frame, double bpm) {
  if (actionCount == kMaxActions || !(bpm > 0.0) || !std::isfinite(bpm)) return false;
  actions[actionCount++] = {frame, kTempoAction, false, bpm};
  return true;
}

void ModuleHost::Release(int32_t note) {
  int32_t kept = 0;
  for (int32_t k = 0; k < keyCount; ++k) {
    if (keys[k] != note) keys[kept++] = keys[k];
  }
  keyCount = kept;
}

void ModuleHost::Apply(size_t action) {
  const Action& a = actions[action];
  switch (a.note) {
    case kTempoAction: {
      if (host->Tempo() == a.bpm) return;
      host->SetTempo(a.bpm);
      tempoChanged = true;
      return;
    }
    case kAllSoundOff:
      muted = true;
      keyCount = 0;
      return;
    case kAllNotesOff:
      keyCount = 0;
      return;
    default:
      // A key pressed again moves to the top; a key let go leaves the set
      // however often it went down.
      Release(a.note);
      if (a.on && keyCount < kKeys) {
        keys[keyCount++] = a.note;
        muted = false;
      }
      return;
  }
}

// A control input's value with what the held keys add.
float ModuleHost::Effective(size_t port) const {
  const PlannedPort& planned = ports[port];
  const float value = Current(port);
  // The module plays on until its outputs have faded out.
  if (planned.enabled) return value > 0.0f || wetGain > 0.0f ? 1.0f : 0.0f;
  if (keyCount == 0) return value;
  switch (planned.note) {
    case NoteRole::kGate:
      return std::max(value, 1.0f);
    case NoteRole::kPitch:
      return value + static_cast<float>(keys[keyCount - 1] - kMiddleC);  // semitones
    case NoteRole::kNone:
      break;
  }
  return value;
}

void ModuleHost::SetFile(const char* file) {
  const size_t n = std::min(std::strlen(file), static_cast<size_t>(kPathSize - 1));
  std::memcpy(path, file, n);
  path[n] = '\0';
  // An empty path is no file at all: the module sees a null text.
  if (fileNamePin >= 0) host->SetTextNow(fileNamePin, path);
}

// The memory-sizing values take effect at activation, on the owner thread,
// never inside run(): the contract delivers events only inside a block, and
// a block there would move the module a frame on. So these changes alone
// go to the module at once, at its clock, as a block's first event would
// (the instance is awake and its clock is the host's).
void ModuleHost::ApplyNow(const PlannedPort& port, float value) {
  applyNow(made, port.pin, std::bit_cast<int32_t>(Clamped(port, value)));
}

void ModuleHost::Feed(const PlannedPort& port, float value) {
  switch (port.feed) {
    case Feed::kLevel: {
      const bool reversed = port.note == NoteRole::kPitch && reversePort >= 0 &&
                            portData[static_cast<size_t>(reversePort)].last > 0.5f;
      host->SetAudio(port.pin, PinLevel(port, value, reversed));
      break;
    }
    case Feed::kList:
      host->Queue(port.pin, modhost::kStep, static_cast<int32_t>(std::lround(Clamped(port, value))));
      break;
    case Feed::kFloat:
      host->Queue(port.pin, modhost::kStep, std::bit_cast<int32_t>(Clamped(port, value)));
      break;
    case Feed::kReverse:
      if (pitchPort >= 0) {
        const auto pitch = static_cast<size_t>(pitchPort);
        Feed(ports[pitch], portData[pitch].last);
      }
      break;
    case Feed::kNone:
      break;
  }
}

// Actions in frame order (the host sends events in order; a stable
// insertion sort keeps it so for those that came otherwise).
void ModuleHost::SortActions() {
  for (size_t i = 1; i < actionCount; ++i) {
    for (size_t j = i; j > 0 && actions[j - 1].frame > actions[j].frame; --j)
      std::swap(actions[j - 1], actions[j]);
  }
}

void ModuleHost::Run(uint32_t frames) {
  if (!host) return;
  SortActions();
  uint32_t offset = 0;
  size_t next = 0;
  while (offset < frames) {
    size_t end = next;
    while (end < actionCount && actions[end].frame <= offset) ++end;
    uint32_t stop = end < actionCount ? actions[end].frame : frames;
    stop = std::min({stop, frames, offset + static_cast<uint32_t>(blockSize)});
    Block(offset, static_cast<int32_t>(stop - offset), offset == 0, next, end);
    next = end;
    offset = stop;
  }
  actionCount = 0;
}

void ModuleHost::Skip(uint32_t frames) {
  SortActions();
  for (size_t a = 0; a < actionCount; ++a) Apply(a);
  actionCount = 0;
  for (size_t p = 0; p < ports.size(); ++p) {
    float* data = portData[p].data;
    if (ports[p].kind == PortKind::kAudioOut && data != nullptr) std::fill(data, data + frames, 0.0f);
  }
}

void ModuleHost::Block(uint32_t offset, int32_t frames, bool runStart, size_t firstAction, size_t endAction) {
  const auto n = static_cast<size_t>(frames);
  for (size_t a = firstAction; a < endAction; ++a) Apply(a);
  const bool atBaseline = baseline;
  if (runStart) baseline = false;
  const bool notes = endAction > firstAction;
  bool due = tempoChanged;
  if (runStart || notes) {
    due = due || sendAll || !streamsSent;
    for (size_t p = 0; p < ports.size() && !due; ++p) {
      const PlannedPort& port = ports[p];
      due = port.kind == PortKind::kControlIn && !port.atActivate && Effective(p) != portData[p].last;
    }
  }
  // A sleeping instance stays asleep (its outputs hold) until a port moves.
  const bool sleeps = host->Asleep() && !due;
  if (!sleeps) {
    if (host->Asleep()) host->Wake();
    if (due) SendPorts(atBaseline);
    for (size_t p = 0; p < ports.size(); ++p) {
      if (ports[p].kind != PortKind::kAudioIn) continue;
      float* buffer = host->Buffer(ports[p].pin);
      const float* data = portData[p].data;
      if (data != nullptr) {
        std::copy(data + offset, data + offset + n, buffer);
      } else {
        std::fill(buffer, buffer + n, 0.0f);
      }
    }
    for (size_t p = 0; p < ports.size(); ++p) {
      if (ports[p].records && portData[p].last > 0.0f) TakeChanged();
    }
  }
  host->Process(frames);
  WritePorts(offset, n);
  Bypass(offset, static_cast<uint32_t>(frames));
}

// [audio] The pin changes of the ports that moved (every port after an
// activation), at the block's first frame.
void ModuleHost::SendPorts(bool atBaseline) {
  for (size_t p = 0; p < ports.size(); ++p) {
    const PlannedPort& port = ports[p];
    if (port.kind == PortKind::kAudioIn && !streamsSent) host->SetStream(port.pin);
    if (port.kind != PortKind::kControlIn || port.atActivate) continue;
    const float value = Effective(p);
    if (!sendAll && value == portData[p].last && !(tempoChanged && port.beats)) continue;
    // A trigger presses on a rise a run sees; a value restored, set before
    // activation or there at the first run is where it stands.
    const bool rise = value > 0.0f && !(portData[p].last > 0.0f) && !atBaseline;
    portData[p].last = value;
    if (port.note == NoteRole::kGate && rise) muted = false;
    if (port.reload) {
      reloadAsked = reloadAsked || rise;
      continue;
    }
    if (port.saves) {
      if (value > 0.0f && !rise) continue;  // the module sees On only as a press
      savePressed = savePressed || rise;
    }
    Feed(port, value);
  }
  sendAll = false;
  streamsSent = true;
  tempoChanged = false;
}

// [audio] The block's outputs from the pin buffers (which hold their last
// frame while the instance sleeps).
void ModuleHost::WritePorts(uint32_t offset, size_t frames) {
  for (size_t p = 0; p < ports.size(); ++p) {
    const PlannedPort& port = ports[p];
    float* data = portData[p].data;
    if (data == nullptr) continue;
    if (port.kind == PortKind::kControlOut) {
      const float* buffer = host->Buffer(port.mirror >= 0 ? port.mirror : port.pin);
      const float level = port.peak ? *std::max_element(buffer, buffer + frames) : buffer[frames - 1];
      *data = PortLevel(port, level, sampleRate);
    } else if (port.kind == PortKind::kAudioOut) {
      const float* buffer = host->Buffer(port.mirror >= 0 ? port.mirror : port.pin);
      if (muted) {
        std::fill(data + offset, data + offset + frames, 0.0f);
      } else {
        std::copy(buffer, buffer + frames, data + offset);
      }
    } else if (port.kind == PortKind::kLatency) {
      *data = latencyFrames;
    }
  }
}

void ModuleHost::Bypass(uint32_t offset, uint32_t frames) {
  if (enabledPort < 0 || dry.empty()) return;
  const float* enabled = portData[static_cast<size_t>(enabledPort)].data;
  const float target = enabled == nullptr || *enabled > 0.0f ? 1.0f : 0.0f;
  const float* in = dryPort >= 0 ? portData[static_cast<size_t>(dryPort)].data : nullptr;
  const size_t length = dry.size();
  float gain = wetGain;
  size_t at = dryAt;
  for (uint32_t i = 0; i < frames; ++i) {
    // The ring holds this frame's input and the latencyFrames before it:
    // the oldest, next to this one, is the input latencyFrames frames ago.
    dry[at] = in != nullptr ? in[offset + i] : 0.0f;
    at = at + 1 == length ? 0 : at + 1;
    const float late = dry[at];
    gain = target > gain ? std::min(target, gain + wetStep) : std::max(target, gain - wetStep);
    if (gain == 1.0f) continue;
    for (size_t p = 0; p < ports.size(); ++p) {
      if (ports[p].kind != PortKind::kAudioOut || portData[p].data == nullptr) continue;
      float& out = portData[p].data[offset + i];
      out = gain * out + (1.0f - gain) * late;
    }
  }
  wetGain = gain;
  dryAt = at;
}

}  // namespace lv2host
