#include "ScenarioRunner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AudioWriter.h"
#include "Pictures.h"
#include "PinNames.h"
#include "PinRoles.h"
#include "RenderStopped.h"
#include "SampleFileCheck.h"
#include "TextFormat.h"
#include "TickClock.h"
#include "UsageError.h"

namespace modhost {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr double kLoadPoll = 0.001;  // seconds: a load takes milliseconds
constexpr int kSteadyPolls = 3;      // the same file, unchanged, this often: written
constexpr double kWaitLimit = 10.0;  // seconds a "wait" may take
constexpr size_t kRiffHeader = 8;    // "RIFF" and the size field

std::string Decibels(double v) {
  if (v <= 0.0) return "-inf dBFS";
  return Format("%.1f dBFS", 20.0 * std::log10(v));
}

// A RIFF file whose size field does not yet match its length is still being
// written (its writer patches the field last); other files count as written
// once their size holds still.
bool RiffFinished(const std::string& path, uintmax_t size) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[kRiffHeader] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof(head))) return false;
  if (std::memcmp(head, "RIFF", 4) != 0) return true;
  const uint32_t riffSize = static_cast<uint32_t>(head[4]) | (static_cast<uint32_t>(head[5]) << 8) |
                            (static_cast<uint32_t>(head[6]) << 16) | (static_cast<uint32_t>(head[7]) << 24);
  return riffSize + kRiffHeader == size;
}

// The folder an output file goes to must be there: a mistyped folder is
// not made (as sox and ffmpeg do).
void RequireFolder(const std::string& folder) {
  if (!std::filesystem::is_directory(folder)) {
    throw UsageError("cannot write into folder '" + folder + "': there is no such folder");
  }
}

// The scenario's own folder (for the modules' files) is made when its
// parent is there.
// The descriptors of this process open on `path` (a module's load keeps its
// file open); -1 where the system does not list them.
int OpenDescriptors(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  std::filesystem::directory_iterator it("/proc/self/fd", error);
  if (error) return -1;
  int n = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    std::error_code unreadable;  // a descriptor closed meanwhile
    if (std::filesystem::read_symlink(it->path(), unreadable) == target) ++n;
    if (error) break;
  }
  return n;
}

// Whether every thread of this process but this one sleeps (state S): a
// module's file worker that has opened a file and sleeps again has read it
// and handed it on.
bool OthersAsleep() {
  const std::string self = std::to_string(getpid());
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() == self) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // a thread that has ended
    const size_t name = line.rfind(')');
    if (name == std::string::npos || name + 2 >= line.size() || line[name + 2] != 'S') return false;
  }
  return true;
}

void MakeFolder(const std::string& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder)) return;
  std::filesystem::create_directory(folder, error);
  if (error) throw UsageError("cannot create folder '" + folder + "': " + error.message());
}

}  // namespace

ScenarioRunner::ScenarioRunner(const Scenario& scenario, Options options, std::ostream& report)
    : scenario_(scenario), options_(options), report_(report) {}

ScenarioRunner::~ScenarioRunner() { CloseInstances(); }

void ScenarioRunner::CloseInstances() {
  // Closing an instance waits for the background file work it started
  // (Loopcatch's saves and reloads), so the libraries may go right after.
  instances_.clear();
}

void ScenarioRunner::CreateInstances() {
  for (const InstancePlan& plan : scenario_.instances) {
    InstanceSetup setup;
    setup.sampleRate = static_cast<float>(scenario_.rate);
    setup.blockSize = scenario_.block;
    setup.extraCopies = plan.copies;
    setup.tempo = scenario_.tempo;
    setup.fileFolder = scenario_.folder;
    instances_.push_back(std::make_unique<Instance>(*plan.library, setup));
    Instance& instance = *instances_.back();
    if (plan.lead) plan.library->SetLead(&instance);
    for (int32_t pin : plan.connected) instance.SetConnected(pin, true);
    for (const Feed& feed : plan.feeds) instance.SetConnected(feed.pin, true);
  }
  // A lead opens first: the others borrow what it allocates when they open.
  std::vector<size_t> order;
  for (size_t i = 0; i < instances_.size(); ++i) {
    if (scenario_.instances[i].library->Lead() == instances_[i].get()) order.push_back(i);
  }
  for (size_t i = 0; i < instances_.size(); ++i) {
    if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
  }
  for (size_t i : order) instances_[i]->Open();
  for (size_t i = 0; i < instances_.size(); ++i) {
    Instance& instance = *instances_[i];
    const InstancePlan& plan = scenario_.instances[i];
    instance.SendDefaults(0);
    for (const PinSetting& s : plan.settings) PinValueParser::Send(instance, s.pin, s.value, 0);
    for (const Feed& feed : plan.feeds) instance.SetStream(feed.pin, 0);
  }
  FindFilePins();
  for (size_t i = 0; i < instances_.size(); ++i) {
    if (filePins_[i].fileName < 0) continue;
    // The name set at time 0 must be there (unless saved to), the default need not.
    const std::vector<PinSetting>& set = scenario_.instances[i].settings;
    const auto named = std::find_if(set.begin(), set.end(),
                                    [&](const PinSetting& s) { return s.pin == filePins_[i].fileName; });
    CheckFile(i, named != set.end() ? named->where : "", named != set.end());
  }
}

void ScenarioRunner::Warn(const std::string& where, const std::string& message) const {
  if (options_.warnings != nullptr) options_.warnings->Warn(where, message);
}

void ScenarioRunner::FindFilePins() {
  filePins_.assign(scenario_.instances.size(), FilePins{});
  for (size_t i = 0; i < scenario_.instances.size(); ++i) {
    const InstancePlan& plan = scenario_.instances[i];
    FilePins& f = filePins_[i];
    int32_t save = -1;
    for (const PinDescription& pin : plan.description.pins) {
      if (pin.datatype == kText && (pin.flags & kFileNameFlag) != 0 && pin.extraText == "wav") {
        f.fileName = pin.index;
        f.path = pin.defaultValue;
      }
      if (HasRole(plan.description, pin, pins::kReload)) f.reload = pin.index;
      if (HasRole(plan.description, pin, pins::kSave)) save = pin.index;
    }
    for (const PinSetting& s : plan.settings) {
      if (s.pin == f.fileName) f.path = s.value.text;
    }
    const std::filesystem::path name(f.path);
    f.path = name.is_absolute()
                 ? f.path
                 : (std::filesystem::path(scenario_.folder) / name).lexically_normal().string();
    for (const Action& a : scenario_.actions) {
      if (a.kind == Action::Kind::kWait) f.saved = f.saved || a.file == f.path;
      if (a.kind != Action::Kind::kSet || a.instance != static_cast<int32_t>(i)) continue;
      for (const PinSetting& s : a.settings) f.saved = f.saved || (s.pin == save && s.value.item > 0);
    }
  }
}

bool ScenarioRunner::CheckFile(size_t instance, const std::string& where, bool missingMatters) {
  const FilePins& f = filePins_[instance];
  const InstancePlan& plan = scenario_.instances[instance];
  const std::string problem =
      SampleFileCheck::Problem(f.path, static_cast<int32_t>(scenario_.rate), missingMatters && !f.saved);
  if (problem.empty()) return true;
  const std::string pin = plan.description.pins[static_cast<size_t>(f.fileName)].name;
  Warn(where, "instance '" + plan.name + "' (" + plan.description.name + "), \"" + pin + "\": " + problem);
  return false;
}

void ScenarioRunner::NoteSettings(size_t instance, const std::vector<PinSetting>& settings) {
  FilePins& f = filePins_[instance];
  for (const PinSetting& s : settings) {
    if (s.pin == f.fileName && f.fileName >= 0) {
      const std::filesystem::path name(s.value.text);
      f.path = name.is_absolute()
                   ? s.value.text
                   : (std::filesystem::path(scenario_.folder) / name).lexically_normal().string();
      CheckFile(instance, s.where, true);
    }
    if (s.pin == f.reload && f.reload >= 0 && s.value.item > 0) {
      // A file to be saved first must be there by now.
      f.saved = false;
      const bool loads = CheckFile(instance, s.where, true);
      // Only a lead loads: the others play its memory.
      const bool lead = scenario_.instances[instance].library->Lead() == instances_[instance].get();
      const int open = OpenDescriptors(f.path);
      if (loads && lead && open >= 0) reloads_.push_back({f.path, open});
    }
  }
}

void ScenarioRunner::WaitForLoads() {
  if (reloads_.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  const auto late = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kWaitLimit;
  };
  // The worker opens the file (one descriptor more on it), reads it, hands
  // the take to the module and sleeps again: then the next block takes it.
  for (const PendingReload& reload : reloads_) {
    while (OpenDescriptors(reload.path) <= reload.openBefore && !late()) Sleep(kLoadPoll);
  }
  int asleep = 0;  // seen twice in a row, a poll apart
  while (asleep < 2 && !late()) {
    asleep = OthersAsleep() ? asleep + 1 : 0;
    if (asleep < 2) Sleep(kLoadPoll);
  }
  if (late())
    Warn("",
         Format("a reload did not finish within %.0f s; its sound comes in later than asked", kWaitLimit));
  reloads_.clear();
}

void ScenarioRunner::WarnIfSilent(const std::vector<std::unique_ptr<AudioWriter>>& writers) {
  const auto sounds = [](const std::unique_ptr<AudioWriter>& w) { return w->Summary().peak > 0.0f; };
  if (writers.empty() || std::any_of(writers.begin(), writers.end(), sounds)) return;
  std::string causes;
  for (size_t i = 0; i < scenario_.instances.size(); ++i) {
    const InstancePlan& plan = scenario_.instances[i];
    for (const PinDescription& pin : plan.description.pins) {
      if (!HasRole(plan.description, pin, pins::kEnabled)) continue;
      // Off by default, and never switched on.
      bool on = pin.defaultValue != "0";
      for (const PinSetting& s : plan.settings) on = on || (s.pin == pin.index && s.value.item != 0);
      for (const Action& a : scenario_.actions) {
        if (a.kind != Action::Kind::kSet || a.instance != static_cast<int32_t>(i)) continue;
        for (const PinSetting& s : a.settings) on = on || (s.pin == pin.index && s.value.item != 0);
      }
      if (!on) causes += "; instance '" + plan.name + "' is off (\"" + pin.name + "\" is never set on)";
    }
    bool feedable = false;
    for (const PinDescription& pin : plan.description.pins) {
      feedable = feedable || PinNames::Fits(pin, PinNames::Role::kFeedable);
    }
    if (feedable && plan.feeds.empty()) causes += "; instance '" + plan.name + "' has no input connected";
  }
  Warn("", "every output is silent" + causes);
}

void ScenarioRunner::Apply(const Action& action) {
  switch (action.kind) {
    case Action::Kind::kSet: {
      Instance& instance = *instances_.at(static_cast<size_t>(action.instance));
      for (const PinSetting& s : action.settings) {
        PinValueParser::Send(instance, s.pin, s.value, action.time);
      }
      NoteSettings(static_cast<size_t>(action.instance), action.settings);
      break;
    }
    case Action::Kind::kWait:
      WaitForFile(action.file);
      break;
    case Action::Kind::kPause:
      Sleep(action.seconds);
      break;
  }
}

void ScenarioRunner::CheckStop() const {
  if (options_.stop != nullptr && *options_.stop != 0) throw RenderStopped(*options_.stop);
}

void ScenarioRunner::Sleep(double seconds) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    CheckStop();
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kPoll));
  }
}

void ScenarioRunner::WaitForFile(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<FileIdentity>& seen = seenFiles_[path];
  std::optional<FileIdentity> last;
  int steady = 0;
  for (;;) {
    const std::optional<FileIdentity> now = FileIdentity::Of(path);
    if (now && now != seen && now->size > 0 && now == last && RiffFinished(path, now->size)) {
      if (++steady >= kSteadyPolls) {
        seen = now;
        return;
      }
    } else {
      steady = 0;
    }
    last = now;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kWaitLimit) {
      throw UsageError("waited " + std::to_string(static_cast<int>(kWaitLimit)) + " s for '" + path +
                       "': the save did not land (no new complete file appeared there)");
    }
    Sleep(std::chrono::duration<double>(kPoll).count());
  }
}

void ScenarioRunner::RenderSignals(int64_t clock, int32_t frames) {
  for (size_t i = 0; i < scenario_.signals.size(); ++i) {
    const Signal& signal = scenario_.signals[i];
    float* out = signalBlocks_[i].data();
    if (!signal.file) {
      generators_[i]->Render(out, frames);
      continue;
    }
    // The file's frames, then silence after its end.
    const AudioData& data = *signal.file;
    const int32_t present = static_cast<int32_t>(std::clamp<int64_t>(data.frames - clock, 0, frames));
    const float* in = data.samples.data() + std::min(clock, data.frames) * data.channels;
    if (signal.fileChannel == Signal::kMixChannels) {
      for (int32_t f = 0; f < present; ++f, in += data.channels) {
        float sum = 0.0f;
        for (int32_t c = 0; c < data.channels; ++c) sum += in[c];
        out[f] = sum / static_cast<float>(data.channels);
      }
    } else {
      for (int32_t f = 0; f < present; ++f, in += data.channels) out[f] = in[signal.fileChannel];
    }
    std::fill(out + present, out + frames, 0.0f);
  }
}

const float* ScenarioRunner::Source(const SourceRef& source) {
  if (source.signal >= 0) return signalBlocks_[static_cast<size_t>(source.signal)].data();
  return instances_[static_cast<size_t>(source.instance)]->Buffer(source.pin);
}

std::vector<std::string> ScenarioRunner::ChannelNames(const OutputFile& out) const {
  // "looper:L Output (mono)", "Output#2" when there is one instance only, a
  // signal by its name, a sum as "a + b".
  std::vector<std::string> names;
  for (const OutputChannel& channel : out.channels) {
    std::string name;
    for (const SourceRef& source : channel.sum) {
      if (!name.empty()) name += " + ";
      if (source.signal >= 0) {
        name += scenario_.signals[static_cast<size_t>(source.signal)].name;
        continue;
      }
      const InstancePlan& plan = scenario_.instances[static_cast<size_t>(source.instance)];
      const int32_t last = static_cast<int32_t>(plan.description.pins.size()) - 1;
      if (scenario_.instances.size() > 1) name += plan.name + ":";
      name += PinNames::Described(plan.description, source.pin).name;
      if (source.pin > last) name += "#" + std::to_string(source.pin - last + 1);
    }
    names.push_back(name);
  }
  return names;
}

void ScenarioRunner::Prepare() {
  for (const OutputFile& out : scenario_.outputs) {
    const std::string parent = std::filesystem::path(out.path).parent_path().string();
    if (!parent.empty()) RequireFolder(parent);
  }
  MakeFolder(scenario_.folder);
  const size_t block = static_cast<size_t>(scenario_.block);
  for (const Signal& signal : scenario_.signals) {
    generators_.push_back(signal.file ? nullptr
                                      : std::make_unique<SignalGenerator>(signal.segments, scenario_.rate));
    signalBlocks_.emplace_back(block, 0.0f);
  }
  for (const Action& action : scenario_.actions) {
    if (action.kind == Action::Kind::kWait) seenFiles_[action.file] = FileIdentity::Of(action.file);
  }
}

void ScenarioRunner::FinishAll(const std::vector<std::unique_ptr<AudioWriter>>& writers) {
  // Every file in place, or none: a file that cannot be put in place takes
  // back the ones before it.
  for (size_t o = 0; o < writers.size(); ++o) {
    try {
      writers[o]->Finish();
    } catch (const UsageError&) {
      for (size_t done = 0; done < o; ++done) writers[done]->Withdraw();
      throw;
    }
  }
}

void ScenarioRunner::Run() {
  Prepare();
  std::vector<std::unique_ptr<AudioWriter>> writers;
  std::vector<std::unique_ptr<Waveform>> waveforms;
  for (const OutputFile& out : scenario_.outputs) {
    const int32_t channels = static_cast<int32_t>(out.channels.size());
    const std::string warning = AudioFiles::FormatWarning(out.path, out.sampleFormat);
    if (!warning.empty()) report_ << "warning: " << warning << "\n";
    writers.push_back(std::make_unique<AudioWriter>(out.path, static_cast<int32_t>(scenario_.rate), channels,
                                                    out.sampleFormat));
    if (options_.pictures.draw) waveforms.push_back(std::make_unique<Waveform>(channels, scenario_.frames));
  }
  CreateInstances();

  // The changes in time order; those at one time in the order given.
  std::vector<Action> actions = scenario_.actions;
  std::stable_sort(actions.begin(), actions.end(),
                   [](const Action& a, const Action& b) { return a.time < b.time; });

  const TickClock timer;
  std::vector<float> interleaved;
  size_t next = 0;  // the next action
  int64_t clock = 0;
  while (clock < scenario_.frames) {
    int32_t frames = static_cast<int32_t>(std::min<int64_t>(scenario_.block, scenario_.frames - clock));
    // Pin changes are queued with their exact frame and split the block
    // inside the module; a wait or pause needs the host to stop there.
    for (size_t a = next; a < actions.size(); ++a) {
      const Action& action = actions[a];
      if (action.time >= clock + frames) break;
      if (action.kind != Action::Kind::kSet && action.time > clock) {
        frames = static_cast<int32_t>(action.time - clock);
        break;
      }
    }
    while (next < actions.size() && actions[next].time < clock + frames) {
      Apply(actions[next++]);
    }
    RenderSignals(clock, frames);
    for (size_t i = 0; i < instances_.size(); ++i) {
      Instance& instance = *instances_[i];
      for (const Feed& feed : scenario_.instances[i].feeds) {
        const float* from = Source(feed.source);
        std::copy(from, from + frames, instance.Buffer(feed.pin));
      }
      instance.Process(frames);
    }
    for (size_t o = 0; o < scenario_.outputs.size(); ++o) {
      const OutputFile& out = scenario_.outputs[o];
      const size_t channels = out.channels.size();
      interleaved.assign(static_cast<size_t>(frames) * channels, 0.0f);
      for (size_t c = 0; c < channels; ++c) {
        for (const SourceRef& source : out.channels[c].sum) {
          const float* from = Source(source);
          for (int32_t f = 0; f < frames; ++f) interleaved[static_cast<size_t>(f) * channels + c] += from[f];
        }
      }
      writers[o]->Write(interleaved.data(), frames);
      if (options_.pictures.draw) waveforms[o]->Add(interleaved.data(), frames);
    }
    WaitForLoads();
    clock += frames;
    if (options_.progress != nullptr) options_.progress->Update(clock);
    CheckStop();
  }
  // Actions at the very end (a wait for a file saved last) still happen.
  while (next < actions.size()) Apply(actions[next++]);
  WarnIfSilent(writers);
  uint64_t moduleTicks = 0;
  for (const std::unique_ptr<Instance>& instance : instances_) moduleTicks += instance->ProcessTicks();
  CloseInstances();
  const double elapsed = timer.Elapsed();
  const double moduleSeconds = std::min(timer.Seconds(moduleTicks), elapsed);
  if (options_.progress != nullptr) options_.progress->Finish();

  FinishAll(writers);
  for (size_t o = 0; o < writers.size(); ++o) {
    const AudioSummary s = writers[o]->Summary();
    const std::string& shown =
        scenario_.outputs[o].shownAs.empty() ? writers[o]->Path() : scenario_.outputs[o].shownAs;
    report_ << Format("%s: %d ch, %s, %.2f s at %d Hz, peak %.3f (%s), RMS %.3f (%s)", shown.c_str(),
                      s.channels, writers[o]->SampleFormat().c_str(), static_cast<double>(s.frames) / s.rate,
                      s.rate, static_cast<double>(s.peak), Decibels(s.peak).c_str(), s.rms,
                      Decibels(s.rms).c_str())
            << "\n";
    if (!options_.pictures.draw) continue;
    Pictures::Draw(writers[o]->Path(), *waveforms[o], ChannelNames(scenario_.outputs[o]), scenario_.rate,
                   options_.pictures.spectrogram, report_);
  }
  const double seconds = static_cast<double>(scenario_.frames) / scenario_.rate;
  // Time inside the modules' process calls, and the rest, per frame of the
  // scenario (all instances together).
  const double perFrame = 1e9 / static_cast<double>(std::max<int64_t>(scenario_.frames, 1));
  report_ << Format(
                 "rendered %.2f s of audio in %.2f s (%.0fx real time); modules %.2f ns/frame, host %.2f "
                 "ns/frame",
                 seconds, elapsed, elapsed > 0.0 ? seconds / elapsed : 0.0, moduleSeconds * perFrame,
                 (elapsed - moduleSeconds) * perFrame)
          << "\n";
}

}  // namespace modhost
