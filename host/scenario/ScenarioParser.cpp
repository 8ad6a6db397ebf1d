/*
 * Turns the JSON text of a scenario into a Scenario, checking values as they are read and refusing
 * the first bad one with a UsageError that names file and line. ParseFile fetches the text and
 * hands it to Parse, which has JsonSource build the document and then fills the scenario member
 * section by section. Later sections look names up in earlier ones, so the order of these steps
 * matters, whatever the order of keys in the file. A JSON pointer travels beside each value, and
 * Fail and Warn turn it into a line.
 */
#include "ScenarioParser.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "PinNames.h"
#include "PinRanges.h"
#include "TextParts.h"
#include "UsageError.h"

namespace modhost {

namespace {

// Seconds spells this limit out as 86400 in its message, so the two must change together.
constexpr double kMaxSeconds = 24.0 * 3600.0;
constexpr size_t kMaxFileBytes = size_t{16} << 20;  // a scenario needs a few KB
constexpr size_t kShownValue = 40;                  // characters of a wrong value shown in a message

// JsonSource keeps its lines under escaped keys, and an unescaped "/" in a name would be looked up
// as two levels: "a/b" below "/signals" must become "/signals/a~1b".
std::string Child(const std::string& pointer, const std::string& key) {
  return pointer + "/" + JsonSource::Escape(key);
}

std::string Child(const std::string& pointer, size_t index) { return pointer + "/" + std::to_string(index); }

}  // namespace

ScenarioParser::ScenarioParser(std::string file, ScenarioPaths folders, ScenarioOverrides given,
                               Warnings* warningsTo)
    : fileName(std::move(file)), paths(std::move(folders)), overrides(given), warnings(warningsTo) {}

ScenarioParser::~ScenarioParser() = default;

// Reads the whole text into memory, then parses it. "-" means standard input, which messages then
// call <stdin>. A text over 16 MiB is refused before the JSON parser sees it.
Scenario ScenarioParser::ParseFile() {
  const bool standardInput = fileName == "-";
  if (standardInput) fileName = "<stdin>";
  std::ifstream file;
  if (!standardInput) file.open(fileName, std::ios::binary);
  std::istream& in = standardInput ? std::cin : file;
  if (!in) throw UsageError("cannot read scenario file '" + fileName + "'");
  // Read up to one byte past the limit, so that a larger file is told apart.
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A text shorter than the buffer ends the read with the eof and fail bits set, which is the
  // normal case, so just bad() counts as an error and gcount() gives the real length.
  if (in.bad()) throw UsageError("cannot read scenario file '" + fileName + "'");
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) {
    throw UsageError("scenario file '" + fileName + "' is larger than " +
                     std::to_string(kMaxFileBytes >> 20) + " MiB; a scenario needs a few KB");
  }
  return Parse(text);
}

// Throws on every path, which is why methods that return a value may end with a call to it. The
// pointer need not exist in the document: the line is then that of the nearest enclosing value.
void ScenarioParser::Fail(const std::string& pointer, const std::string& message) const {
  const int line = source ? source->Line(pointer) : 1;
  throw UsageError(fileName + ":" + std::to_string(line) + ": " + message);
}

void ScenarioParser::Warn(const std::string& pointer, const std::string& message) const {
  if (warnings == nullptr) return;
  const int line = source ? source->Line(pointer) : 1;
  warnings->Warn(fileName + ":" + std::to_string(line), message);
}

void ScenarioParser::FailType(const Json& j, const std::string& pointer, const std::string& expected) const {
  // The key the value stands under ("rate"), or its place in a list.
  const size_t slash = pointer.find_last_of('/');
  std::string key = slash == std::string::npos ? "" : pointer.substr(slash + 1);
  std::string where = "the scenario";
  if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
    where = "entry " + std::to_string(std::stoul(key) + 1) + " of the list";
  } else if (!key.empty()) {
    // Undoes Escape for display. The search resumes after the character just put in, so a tilde
    // produced here does not start another escape: "~01" becomes "~1" and not "/".
    for (size_t t = key.find('~'); t != std::string::npos; t = key.find('~', t + 1)) {
      key.replace(t, 2, key[t + 1] == '1' ? "/" : "~");
    }
    where = "\"" + key + "\"";
  }
  std::string seen = j.dump();
  if (seen.size() > kShownValue) seen = seen.substr(0, kShownValue) + "...";
  Fail(pointer, where + ": expected " + expected + ", got " + seen);
}

// Refuses anything but an object whose keys are all listed, so a mistyped key is an error and not
// silently ignored.
void ScenarioParser::CheckKeys(const Json& j, const std::string& pointer,
                               const std::vector<std::string>& keys) const {
  if (!j.is_object()) FailType(j, pointer, "an object { ... }");
  for (const auto& [key, value] : j.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      Fail(Child(pointer, key),
           "unknown key '" + key + "'" + DidYouMean(key, keys) + "; valid: " + Join(keys));
    }
  }
}

double ScenarioParser::Number(const Json& j, const std::string& pointer) const {
  if (!j.is_number()) FailType(j, pointer, "a number");
  return j.get<double>();
}

std::string ScenarioParser::Text(const Json& j, const std::string& pointer) const {
  if (!j.is_string()) FailType(j, pointer, "a text in double quotes");
  return j.get<std::string>();
}

double ScenarioParser::Seconds(const Json& j, const std::string& pointer) const {
  const double s = Number(j, pointer);
  // Written as a negated range so that a NaN, which fails both comparisons, would be refused too.
  // The range checks in Parse and ReadSegment take the same form.
  if (!(s >= 0.0 && s <= kMaxSeconds)) FailType(j, pointer, "seconds from 0 to 86400");
  return s;
}

// Rounds a time to the nearest frame: 0.5 s at 44100 Hz gives 22050. Parse must have set the rate
// and length first. A time exactly at the end is accepted, and the cast loses nothing because
// Parse keeps the length below UINT32_MAX.
uint32_t ScenarioParser::Frame(const Json& j, const std::string& pointer) const {
  const double s = Seconds(j, pointer);
  const int64_t frame = std::llround(s * scenario.rate);
  if (frame > scenario.frames) {
    Fail(pointer, "time " + j.dump() + " s lies past the end of the scenario (" +
                      std::to_string(static_cast<double>(scenario.frames) / scenario.rate) + " s)");
  }
  return static_cast<uint32_t>(frame);
}

// A JSON number is handed on as its text, so a bare 0.5 and a quoted "0.5" go through the same
// level parser.
float ScenarioParser::Level(const Json& j, const std::string& pointer) const {
  try {
    if (j.is_number()) return PinValueParser::ParseLevel(j.dump());
    return PinValueParser::ParseLevel(Text(j, pointer));
  } catch (const UsageError& e) {
    Fail(pointer, e.what());
  }
}

// Pin values are parsed from text, so a scalar is first put in the form a user would quote: true
// becomes "On", a number its JSON text. Null, lists and objects are refused.
std::string ScenarioParser::ValueText(const Json& j, const std::string& pointer) const {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number()) return j.dump();
  if (j.is_boolean()) return j.get<bool>() ? "On" : "Off";
  FailType(j, pointer, "a value such as \"5V\", \"20ms\", \"On\" or 0.5");
}

// Joins a relative path to its folder and tidies it without looking at the disk: "../a.wav" in
// "out" gives "a.wav". Absolute and empty paths come back unchanged.
std::string ScenarioParser::Resolve(const std::string& dir, const std::string& path) const {
  if (path.empty() || path[0] == '/') return path;
  return (std::filesystem::path(dir) / path).lexically_normal().string();
}

// Loads a module once per file and returns the cached entry afterwards. The key is the canonical
// path, so two spellings or a symbolic link lead to the same library object, which the lead check
// in ReadInstances relies on. The entry is stored after the description has been read, so a failed
// load leaves nothing half-filled behind.
const ScenarioParser::LoadedModule& ScenarioParser::Load(const std::string& path,
                                                         const std::string& pointer) {
  const std::string key = std::filesystem::weakly_canonical(path).string();
  auto it = modules.find(key);
  if (it != modules.end()) return it->second;
  try {
    LoadedModule loaded;
    loaded.library = std::make_shared<ModuleLibrary>(path);
    loaded.description = Instance::ReadDescription(*loaded.library);
    return modules[key] = std::move(loaded);
  } catch (const LoadError& e) {
    Fail(pointer, e.what());
  }
}

// Starts from a fresh Scenario, so nothing of an earlier call remains, and moves the result out at
// the end. source stays set because Fail, Warn and ReadSettings look lines up in it.
Scenario ScenarioParser::Parse(const std::string& text) {
  try {
    source = std::make_unique<JsonSource>(text);
  } catch (const JsonSource::Fault& e) {
    throw UsageError(fileName + ":" + std::to_string(e.Line()) + ": " + e.what());
  }
  const Json& root = source->Root();
  scenario = Scenario{};
  CheckKeys(root, "",
            {"description", "rate", "block", "seconds", "tempo", "folder", "signals", "instances", "changes",
             "write"});
  if (root.contains("rate")) {
    scenario.rate = Number(root["rate"], "/rate");
    if (!(scenario.rate >= 1000.0 && scenario.rate <= 768000.0)) {
      Fail("/rate", "the sample rate must lie between 1000 and 768000 Hz");
    }
  }
  if (root.contains("block")) {
    const double b = Number(root["block"], "/block");
    if (!(b >= 1.0 && b <= 65536.0) || b != std::floor(b)) {
      Fail("/block", "the block size must be a whole number from 1 to 65536 frames");
    }
    scenario.block = static_cast<int32_t>(b);
  }
  // Applied before the length is computed, since the frame count, the frequency limit, the rate
  // check on sound files and the times of changes all depend on the final rate.
  if (overrides.rate) scenario.rate = *overrides.rate;
  if (!root.contains("seconds")) Fail("", "the scenario needs \"seconds\", its length");
  const double seconds = Seconds(root["seconds"], "/seconds");
  scenario.frames = std::llround(overrides.seconds.value_or(seconds) * scenario.rate);
  // Tested on frames, not seconds: 0.00001 s at 44100 Hz is 0.441 frames, which rounds to 0 and is
  // refused.
  if (scenario.frames <= 0) Fail("/seconds", "the scenario must last more than 0 s");
  // A length within the 24 hour limit can still be too long: a full day fits at 48000 Hz with
  // 4147200000 frames, but not at 96000 Hz with 8294400000.
  if (!FitsSampleClock(scenario.frames)) Fail("/seconds", kTooLongForClock);
  if (root.contains("tempo")) {
    const double t = Number(root["tempo"], "/tempo");
    if (!(t > 0.0 && t <= 1000.0)) Fail("/tempo", "the tempo must lie between 0 and 1000 beats per minute");
    scenario.tempo = t;
  }
  scenario.folder = Resolve(paths.outDir, root.contains("folder") ? Text(root["folder"], "/folder") : ".");
  // Signals come before instances, whose inputs name them, and instances before changes and
  // outputs, which name instances and their pins. A name not read yet would be reported as
  // unknown. The folder is set above because ReadChanges resolves awaited files against it.
  if (root.contains("signals")) ReadSignals(root["signals"], "/signals");
  if (root.contains("instances")) ReadInstances(root["instances"], "/instances");
  if (root.contains("changes")) ReadChanges(root["changes"], "/changes");
  if (!root.contains("write")) Fail("", "the scenario needs \"write\", the files to write");
  ReadOutputs(root["write"], "/write");
  return std::move(scenario);
}

// Reads one segment of a generated signal. Absent keys keep the defaults of SignalSegment, apart
// from "type", which is required.
SignalSegment ScenarioParser::ReadSegment(const Json& j, const std::string& pointer) const {
  CheckKeys(j, pointer, {"type", "frequency", "level", "offset", "from", "to", "fade", "seed"});
  SignalSegment s;
  if (!j.contains("type"))
    Fail(pointer, std::string("a signal needs a \"type\": ") + SignalGenerator::ShapeNames());
  const std::string type = Text(j["type"], Child(pointer, "type"));
  if (!SignalGenerator::ShapeFromName(type, s.shape)) {
    Fail(Child(pointer, "type"),
         "unknown signal type '" + type + "'; valid: " + SignalGenerator::ShapeNames());
  }
  if (j.contains("frequency")) {
    s.frequency = Number(j["frequency"], Child(pointer, "frequency"));
    if (!(s.frequency > 0.0 && s.frequency < scenario.rate)) {
      Fail(Child(pointer, "frequency"), "the frequency must lie above 0 and below the sample rate");
    }
  }
  if (j.contains("level")) s.level = Level(j["level"], Child(pointer, "level"));
  if (j.contains("offset")) s.offset = Level(j["offset"], Child(pointer, "offset"));
  if (j.contains("from")) s.from = Seconds(j["from"], Child(pointer, "from"));
  if (j.contains("to")) s.to = Seconds(j["to"], Child(pointer, "to"));
  if (s.to < s.from) Fail(Child(pointer, "to"), "\"to\" lies before \"from\"");
  if (j.contains("fade")) s.fade = Seconds(j["fade"], Child(pointer, "fade"));
  if (j.contains("seed")) {
    const double seed = Number(j["seed"], Child(pointer, "seed"));
    // Checked before the cast, as converting an out-of-range double to an unsigned integer is
    // undefined. A double holds whole numbers up to 2^53 exactly, so each 32-bit seed survives.
    if (!(seed >= 0.0 && seed <= 4294967295.0) || seed != std::floor(seed)) {
      Fail(Child(pointer, "seed"), "the seed must be a whole number from 0 to 4294967295");
    }
    s.seed = static_cast<uint32_t>(seed);
  }
  return s;
}

// An entry takes one of three forms: an object with "file" for a recorded signal, a list of
// generated segments, or a single segment. Names may not hold a colon because ReadSource takes it
// as the mark of an INSTANCE:PIN reference.
void ScenarioParser::ReadSignals(const Json& j, const std::string& pointer) {
  if (!j.is_object()) FailType(j, pointer, "an object of named signals");
  for (const auto& [name, entry] : j.items()) {
    const std::string p = Child(pointer, name);
    if (name.empty() || name.find(':') != std::string::npos) {
      Fail(p, "a signal name must not be empty or contain ':'");
    }
    Signal signal;
    signal.name = name;
    if (entry.is_object() && entry.contains("file")) {
      CheckKeys(entry, p, {"file", "channel"});
      const std::string path = Resolve(paths.scenarioDir, Text(entry["file"], Child(p, "file")));
      try {
        signal.file = std::make_shared<AudioData>(AudioFiles::Read(path));
      } catch (const UsageError& e) {
        Fail(Child(p, "file"), e.what());
      }
      if (signal.file->rate != static_cast<int32_t>(scenario.rate)) {
        const std::string running =
            "the scenario runs at " + std::to_string(static_cast<int32_t>(scenario.rate)) + " Hz";
        Fail(Child(p, "file"), RateMismatch(path, signal.file->rate, running));
      }
      if (entry.contains("channel")) {
        // Channels count from 1 in the scenario and from 0 in Signal, so 2 is stored as 1. The
        // text "mix" stores -1, which no real channel can have.
        const Json& c = entry["channel"];
        if (c.is_string() && c.get<std::string>() == "mix") {
          signal.fileChannel = Signal::kMixChannels;
        } else {
          const double n = Number(c, Child(p, "channel"));
          if (!(n >= 1.0 && n <= signal.file->channels) || n != std::floor(n)) {
            Fail(Child(p, "channel"), "'" + path + "' has channels 1 to " +
                                          std::to_string(signal.file->channels) + " (or \"mix\")");
          }
          signal.fileChannel = static_cast<int32_t>(n) - 1;
        }
      }
    } else if (entry.is_array()) {
      for (size_t i = 0; i < entry.size(); ++i) signal.segments.push_back(ReadSegment(entry[i], Child(p, i)));
    } else {
      signal.segments.push_back(ReadSegment(entry, p));
    }
    scenario.signals.push_back(std::move(signal));
  }
}

int32_t ScenarioParser::InstanceIndex(const std::string& name, const std::string& pointer) const {
  for (size_t i = 0; i < scenario.instances.size(); ++i) {
    if (scenario.instances[i].name == name) return static_cast<int32_t>(i);
  }
  Fail(pointer, "no instance '" + name + "'");
}

// Resolves a plain name to a signal and INSTANCE:PIN to an output pin; the fields that do not
// apply stay -1. The split is at the first colon, so "looper:L Output (mono)" gives the instance
// "looper" and the pin "L Output (mono)", and further colons belong to the pin.
SourceRef ScenarioParser::ReadSource(const Json& j, const std::string& pointer, int32_t before) const {
  const std::string text = Text(j, pointer);
  SourceRef ref;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    for (size_t i = 0; i < scenario.signals.size(); ++i) {
      if (scenario.signals[i].name == text) ref.signal = static_cast<int32_t>(i);
    }
    if (ref.signal < 0) {
      std::vector<std::string> names;
      for (const Signal& s : scenario.signals) names.push_back(s.name);
      Fail(pointer, "no signal '" + text + "' (signals: " + (names.empty() ? "none" : Join(names)) +
                        "; an instance's output is written INSTANCE:PIN)");
    }
    return ref;
  }
  const std::string instance = text.substr(0, colon);
  const std::string pin = text.substr(colon + 1);
  ref.instance = InstanceIndex(instance, pointer);
  if (ref.instance >= before) {
    Fail(pointer, "instance '" + instance +
                      "' is processed after this one; an input can only read "
                      "the outputs of instances declared before it");
  }
  const InstancePlan& plan = scenario.instances[static_cast<size_t>(ref.instance)];
  try {
    ref.pin = PinNames::Find(plan.description, plan.copies, pin, PinNames::Role::kOutput);
  } catch (const UsageError& e) {
    Fail(pointer, e.what());
  }
  return ref;
}

// Serves both an instance's own "set" and that of a change. The plan must already hold its
// description and number of copies, as pin names are looked up with both. A value that the range
// check objects to is kept and draws just a warning.
std::vector<PinSetting> ScenarioParser::ReadSettings(const InstancePlan& plan, const Json& j,
                                                     const std::string& pointer) const {
  if (!j.is_object()) FailType(j, pointer, "an object of pin names and values");
  std::vector<PinSetting> settings;
  for (const auto& [name, value] : j.items()) {
    const std::string p = Child(pointer, name);
    PinSetting s;
    const std::string text = ValueText(value, p);
    try {
      s.pin = PinNames::Find(plan.description, plan.copies, name, PinNames::Role::kSettable);
      s.value = PinValueParser::Parse(plan.description, PinNames::Described(plan.description, s.pin), text);
    } catch (const UsageError& e) {
      Fail(p, e.what());
    }
    s.where = fileName + ":" + std::to_string(source->Line(p));
    const std::string problem =
        PinRanges::Check(plan.description, PinNames::Described(plan.description, s.pin), s.value, text);
    if (!problem.empty()) Warn(p, problem);
    settings.push_back(std::move(s));
  }
  return settings;
}

void ScenarioParser::ReadInstances(const Json& j, const std::string& pointer) {
  if (!j.is_object()) FailType(j, pointer, "an object of named instances");
  for (const auto& [name, entry] : j.items()) {
    const std::string p = Child(pointer, name);
    if (name.empty() || name.find(':') != std::string::npos) {
      Fail(p, "an instance name must not be empty or contain ':'");
    }
    CheckKeys(entry, p, {"module", "lead", "outputs", "inputs", "connected", "set"});
    InstancePlan plan;
    plan.name = name;
    if (!entry.contains("module")) Fail(p, "an instance needs a \"module\" file (.sep)");
    const std::string module = Resolve(paths.modulesDir, Text(entry["module"], Child(p, "module")));
    const LoadedModule& loaded = Load(module, Child(p, "module"));
    plan.library = loaded.library;
    plan.description = loaded.description;
    if (entry.contains("lead")) {
      if (!entry["lead"].is_boolean()) FailType(entry["lead"], Child(p, "lead"), "true or false");
      plan.lead = entry["lead"].get<bool>();
      // Allows one lead per module. Equal library pointers mean the same module file because Load
      // hands out one shared object per canonical path.
      for (const InstancePlan& other : scenario.instances) {
        if (plan.lead && other.lead && other.library == plan.library) {
          Fail(Child(p, "lead"), "instance '" + other.name + "' of the same module is the lead already");
        }
      }
    }
    // Read before "inputs", "connected" and "set", because their pin names are looked up with
    // plan.copies.
    if (entry.contains("outputs")) {
      const double n = Number(entry["outputs"], Child(p, "outputs"));
      if (n != std::floor(n)) FailType(entry["outputs"], Child(p, "outputs"), "a whole number");
      try {
        // Clamped before the conversion, which a huge number would overflow;
        // CopiesFor refuses 0 and 65 with the limit it breaks.
        plan.copies = PinNames::CopiesFor(plan.description, static_cast<int32_t>(std::clamp(n, 0.0, 65.0)));
      } catch (const UsageError& e) {
        Fail(Child(p, "outputs"), e.what());
      }
    }
    const int32_t self = static_cast<int32_t>(scenario.instances.size());
    if (entry.contains("inputs")) {
      const Json& inputs = entry["inputs"];
      const std::string ip = Child(p, "inputs");
      if (!inputs.is_object()) FailType(inputs, ip, "an object of input pins and signal names");
      for (const auto& [pin, named] : inputs.items()) {
        Feed feed;
        try {
          feed.pin = PinNames::Find(plan.description, plan.copies, pin, PinNames::Role::kFeedable);
        } catch (const UsageError& e) {
          Fail(Child(ip, pin), e.what());
        }
        feed.source = ReadSource(named, Child(ip, pin), self);
        plan.feeds.push_back(feed);
      }
    }
    if (entry.contains("connected")) {
      const Json& c = entry["connected"];
      const std::string cp = Child(p, "connected");
      if (!c.is_array()) FailType(c, cp, "a list of pin names");
      for (size_t i = 0; i < c.size(); ++i) {
        try {
          plan.connected.push_back(PinNames::Find(plan.description, plan.copies, Text(c[i], Child(cp, i)),
                                                  PinNames::Role::kSettable));
        } catch (const UsageError& e) {
          Fail(Child(cp, i), e.what());
        }
      }
    }
    if (entry.contains("set")) plan.settings = ReadSettings(plan, entry["set"], Child(p, "set"));
    // Appended once complete, so while its inputs are read InstanceIndex finds just the instances
    // listed earlier; naming itself or a later one ends in "no instance".
    scenario.instances.push_back(std::move(plan));
  }
}

void ScenarioParser::ReadChanges(const Json& j, const std::string& pointer) {
  if (!j.is_array()) FailType(j, pointer, "a list of changes [ {\"at\": ..., ...}, ... ]");
  for (size_t i = 0; i < j.size(); ++i) {
    const Json& change = j[i];
    const std::string p = Child(pointer, i);
    CheckKeys(change, p, {"at", "instance", "set", "wait", "pause"});
    if (!change.contains("at")) Fail(p, "a change needs \"at\", its time in seconds");
    Action action;
    // A length set by the override drops the changes behind it instead of refusing the scenario.
    // With 2 s at 44100 Hz the end is frame 88200, so a change at 3 s, frame 132300, is skipped,
    // while one at 2 s stays. Without the override, Frame refuses a late change.
    if (overrides.seconds &&
        std::llround(Seconds(change["at"], Child(p, "at")) * scenario.rate) > scenario.frames) {
      continue;  // after the end that --seconds sets
    }
    action.time = Frame(change["at"], Child(p, "at"));
    const int kinds = static_cast<int>(change.contains("set")) + static_cast<int>(change.contains("wait")) +
                      static_cast<int>(change.contains("pause"));
    if (kinds != 1) Fail(p, "a change has exactly one of \"set\", \"wait\" and \"pause\"");
    if (change.contains("set")) {
      action.kind = Action::Kind::kSet;
      // A lone instance need not be named; with none or several, a "set" without a name is
      // refused.
      if (change.contains("instance")) {
        const std::string ip = Child(p, "instance");
        action.instance = InstanceIndex(Text(change["instance"], ip), ip);
      } else if (scenario.instances.size() == 1) {
        action.instance = 0;
      } else {
        Fail(p, "say which \"instance\" the change is for");
      }
      action.settings = ReadSettings(scenario.instances[static_cast<size_t>(action.instance)], change["set"],
                                     Child(p, "set"));
    } else if (change.contains("wait")) {
      action.kind = Action::Kind::kWait;
      action.file = Resolve(scenario.folder, Text(change["wait"], Child(p, "wait")));
    } else {
      action.kind = Action::Kind::kPause;
      action.seconds = Seconds(change["pause"], Child(p, "pause"));
      // Seconds lets a whole day pass, so the tighter limit on a pause needs its own test.
      if (action.seconds > 60.0) Fail(Child(p, "pause"), "a pause lasts at most 60 s");
    }
    scenario.actions.push_back(std::move(action));
  }
}

void ScenarioParser::ReadOutputs(const Json& j, const std::string& pointer) {
  if (!j.is_array() || j.empty()) FailType(j, pointer, "a list of files to write [ {\"file\": ...}, ... ]");
  for (size_t i = 0; i < j.size(); ++i) {
    const Json& entry = j[i];
    const std::string p = Child(pointer, i);
    CheckKeys(entry, p, {"file", "format", "channels"});
    OutputFile out;
    if (!entry.contains("file")) Fail(p, "an output needs a \"file\"");
    const std::string file = Text(entry["file"], Child(p, "file"));
    out.path = Resolve(paths.outDir, file);
    // A bare file name has an empty parent, which stands for the current folder and needs no test.
    const std::filesystem::path folder = std::filesystem::path(out.path).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder)) {
      Fail(Child(p, "file"), "cannot write '" + file + "': there is no folder '" + folder.string() + "'");
    }
    for (const OutputFile& earlier : scenario.outputs) {
      // Compared as canonical paths, so two routes to one file through a symbolic link count as
      // the same. The weak form accepts files that do not exist yet, which an output may well not.
      if (std::filesystem::weakly_canonical(earlier.path) == std::filesystem::weakly_canonical(out.path)) {
        Fail(Child(p, "file"), "'" + file + "' is written by an earlier entry already; write each file once");
      }
    }
    if (entry.contains("format")) out.sampleFormat = Text(entry["format"], Child(p, "format"));
    if (!entry.contains("channels") || !entry["channels"].is_array() || entry["channels"].empty()) {
      Fail(p, "an output needs \"channels\": a list of sources such as \"looper:L Output (mono)\"");
    }
    const Json& channels = entry["channels"];
    const std::string cp = Child(p, "channels");
    const int32_t all = static_cast<int32_t>(scenario.instances.size());
    for (size_t c = 0; c < channels.size(); ++c) {
      OutputChannel channel;
      // An inner list is one channel that sums its sources: [["a", "b"], "c"] gives two channels,
      // the first being a plus b.
      if (channels[c].is_array()) {
        for (size_t k = 0; k < channels[c].size(); ++k) {
          channel.sum.push_back(ReadSource(channels[c][k], Child(Child(cp, c), k), all));
        }
        if (channel.sum.empty()) Fail(Child(cp, c), "a summed channel needs at least one source");
      } else {
        channel.sum.push_back(ReadSource(channels[c], Child(cp, c), all));
      }
      out.channels.push_back(std::move(channel));
    }
    try {
      // Called for its checks alone: the result is dropped, and a UsageError it throws becomes a
      // message with this entry's line while the scenario is still being read.
      AudioFiles::WriteFormat(out.path, out.sampleFormat, static_cast<int32_t>(out.channels.size()),
                              static_cast<int32_t>(scenario.rate));
    } catch (const UsageError& e) {
      Fail(p, e.what());
    }
    scenario.outputs.push_back(std::move(out));
  }
}

}  // namespace modhost
