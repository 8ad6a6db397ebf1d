/*
 * Renders one module instance over a sound file or silence by turning command-line options into a
 * scenario with a single instance. The constructor binds the options to members, parsing fills
 * them, and Run reads them afterwards. Run works in order of dependency: the module's description,
 * the copies of its output, the input feeds, the sample rate, the length, and then the timed
 * settings and output channels. The helpers fill the same Scenario and InstancePlan, which
 * RenderScenario takes at the end. Bad options leave as a UsageError.
 */
#include "RenderCommand.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AudioFiles.h"
#include "CommandLine.h"
#include "PinNames.h"
#include "PinRanges.h"
#include "PinRoles.h"
#include "Scenario.h"
#include "TemporaryFolder.h"
#include "TextParts.h"
#include "UsageError.h"
#include "Warnings.h"

namespace modhost {

namespace {

// Used when neither --rate nor an input file gives a rate.
constexpr double kDefaultRate = 44100.0;

// Being noreturn, it lets callers go on without an else branch after a failed check.
[[noreturn]] void Fail(const std::string& message) { throw UsageError(message); }

// "a, b,,c" gives "a", "b" and "c".
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  for (const std::string& part : Split(text, ',')) {
    std::string item = Trim(part);
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

// Whether the render streams `pin` by default: a signal pin of `kind` in its
// module's pin table, or, for a module without one, a pin of `role` whose
// name says `word` ("Input", "Output").
bool DefaultSignal(const ModuleDescription& module, const PinDescription& pin, pins::Kind kind,
                   PinNames::Role role, const char* word) {
  // A table row decides alone, whatever the pin is called. The name is searched only without a
  // row, and with case: "input" does not match "Input".
  if (const pins::Row* row = TableRow(module, pin)) return row->kind == kind;
  return PinNames::Fits(pin, role) && pin.name.find(word) != std::string::npos;
}

// One --set text cut into its parts. The value stays text because its meaning depends on the pin,
// which is looked up later in PlaceSettings. An empty `at` means a value set before the render
// starts, not a timed change.
struct SetOption {
  std::string pin;
  std::string value;
  std::optional<double> at;  // seconds
};

SetOption ReadSet(const std::string& text) {
  // The first '=' splits, so a value may hold further ones. An '=' in first place leaves no pin
  // name and is refused.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    Fail("--set takes \"PIN=VALUE\" or \"PIN=VALUE@SECONDS\", not '" + text + "'");
  }
  SetOption s;
  s.pin = text.substr(0, eq);
  s.value = text.substr(eq + 1);
  const size_t at = s.value.rfind('@');
  if (at != std::string::npos) {
    const auto seconds = DecimalNumber(s.value.substr(at + 1));
    if (seconds && *seconds >= 0.0) {
      s.at = *seconds;
      s.value.resize(at);
    }
  }
  return s;
}

// The input file streamed into `inPins` (by default the signal inputs named
// "...Input...", as many as the file has channels), one signal per channel;
// the file's rate is the render's.
std::shared_ptr<AudioData> FeedInput(const std::string& inPath, std::vector<std::string> inPins,
                                     std::optional<double>& rate, Scenario& scenario, InstancePlan& plan) {
  const ModuleDescription& d = plan.description;
  auto input = std::make_shared<AudioData>(AudioFiles::Read(inPath));
  // Compared in whole hertz, since the file's rate is an integer.
  if (rate && static_cast<int32_t>(*rate) != input->rate) {
    Fail(RateMismatch(inPath, input->rate, "--rate is " + std::to_string(static_cast<int32_t>(*rate))));
  }
  // `rate` is the caller's variable: Run takes the scenario's rate from it after this call.
  rate = input->rate;
  if (inPins.empty()) {
    for (const PinDescription& p : d.pins) {
      if (DefaultSignal(d, p, pins::Kind::kSignalIn, PinNames::Role::kFeedable, "Input")) {
        inPins.push_back(p.name);
      }
    }
    if (inPins.empty()) Fail(d.name + " has no signal input; name the pins with --in-pins");
    // Default pins beyond the file's channels stay unfed: a mono file feeds the first of two
    // inputs. Pins named with --in-pins are not cut, so a wrong count there is refused below.
    if (static_cast<int32_t>(inPins.size()) > input->channels)
      inPins.resize(static_cast<size_t>(input->channels));
  }
  // A single pin for a file of several channels gets their mix, so the counts need not agree.
  // Otherwise they must: two channels for three named pins is an error.
  const bool mix = inPins.size() == 1 && input->channels > 1;
  if (!mix && static_cast<int32_t>(inPins.size()) != input->channels) {
    Fail("'" + inPath + "' has " + std::to_string(input->channels) +
         (input->channels == 1 ? " channel for " : " channels for ") + std::to_string(inPins.size()) +
         " input pins; name one pin per channel with --in-pins");
  }
  for (size_t c = 0; c < inPins.size(); ++c) {
    Signal signal;
    signal.name = "in" + std::to_string(c + 1);
    signal.file = input;
    // The signals share one AudioData, so the file is held in memory once however many channels
    // are used.
    signal.fileChannel = mix ? Signal::kMixChannels : static_cast<int32_t>(c);
    scenario.signals.push_back(signal);
    Feed feed;
    try {
      // The lookup's error does not say which option the name came from, so it is caught and
      // thrown again with the option in front.
      feed.pin = PinNames::Find(d, plan.copies, inPins[c], PinNames::Role::kFeedable);
    } catch (const UsageError& e) {
      Fail(std::string("--in-pins: ") + e.what());
    }
    // The channel number serves as the index into scenario.signals. This holds because Run passes
    // a scenario without signals; one added earlier would shift the indexes.
    feed.source.signal = static_cast<int32_t>(c);
    plan.feeds.push_back(feed);
  }
  return input;
}

// The --set values: those without a time at time 0, the others as timed
// changes of the one instance.
void PlaceSettings(const std::vector<SetOption>& sets, Scenario& scenario, InstancePlan& plan,
                   Warnings& warnings) {
  const ModuleDescription& d = plan.description;
  for (const SetOption& s : sets) {
    PinSetting setting;
    try {
      // The pin is found first, because its description decides how the value's text is read.
      setting.pin = PinNames::Find(d, plan.copies, s.pin, PinNames::Role::kSettable);
      setting.value = PinValueParser::Parse(d, PinNames::Described(d, setting.pin), s.value);
    } catch (const UsageError& e) {
      Fail(std::string("--set: ") + e.what());
    }
    setting.where = "--set";
    const std::string problem =
        PinRanges::Check(d, PinNames::Described(d, setting.pin), setting.value, s.value);
    // A value out of range gives a warning, and the setting is still placed.
    if (!problem.empty()) warnings.Warn("--set", problem);
    // Only a --set without a time goes into the plan's own settings. "PIN=VALUE@0" becomes an
    // action at frame 0.
    if (!s.at) {
      plan.settings.push_back(setting);
      continue;
    }
    Action action;
    action.kind = Action::Kind::kSet;
    action.instance = 0;
    // Compared before any conversion: a huge time must not wrap to an early one.
    const double frame = std::round(*s.at * scenario.rate);
    // Written as a negation so that a NaN fails too. At 44100 Hz, 1.5 s is frame 66150; a time
    // equal to the length is still accepted.
    if (!(frame <= static_cast<double>(scenario.frames))) {
      Fail("--set " + s.pin + ": time " + std::to_string(*s.at) + " s lies past the end");
    }
    action.time = static_cast<uint32_t>(frame);
    action.settings.push_back(setting);
    scenario.actions.push_back(action);
  }
}

// The output file: one channel per pin of `writePins`, by default every
// audio output named "...Output...", every copy.
OutputFile OutputOf(const InstancePlan& plan, const std::vector<std::string>& writePins,
                    const std::string& outPath, const std::string& sampleFormat) {
  const ModuleDescription& d = plan.description;
  OutputFile file;
  file.path = outPath;
  file.sampleFormat = sampleFormat;
  std::vector<int32_t> written;
  if (writePins.empty()) {
    // Pin indexes run on past the module's table for the copies of a self-duplicating output;
    // Described gives the description that belongs to such an index.
    const int32_t total = static_cast<int32_t>(d.pins.size()) + plan.copies;
    for (int32_t i = 0; i < total; ++i) {
      const PinDescription& p = PinNames::Described(d, i);
      if (DefaultSignal(d, p, pins::Kind::kSignalOut, PinNames::Role::kOutput, "Output")) {
        written.push_back(i);
      }
    }
    if (written.empty()) Fail(d.name + " has no output named \"...Output...\"; choose with --write");
  } else {
    for (const std::string& name : writePins) {
      try {
        written.push_back(PinNames::Find(d, plan.copies, name, PinNames::Role::kOutput));
      } catch (const UsageError& e) {
        Fail(std::string("--write: ") + e.what());
      }
    }
  }
  // The channels follow the order of `written`: pin order by default, the order of the names with
  // --write. Each channel is a sum with one source, the pin of instance 0.
  for (int32_t pin : written) {
    OutputChannel channel;
    SourceRef source;
    source.instance = 0;
    source.pin = pin;
    channel.sum.push_back(source);
    file.channels.push_back(channel);
  }
  return file;
}

}  // namespace

// The options keep references to this object's members, so it must stay alive and in place until
// parsing is over.
RenderCommand::RenderCommand(CLI::App& modhost)
    : command(modhost.add_subcommand("render", "run one instance over an input file, write its outputs")) {
  // Unknown arguments do not fail the parse; they are kept for RefuseLeftovers at the start of
  // Run.
  command->allow_extras();
  command->add_option("MODULE", module, "the module library")->type_name("FILE.sep");
  command
      ->add_option("--in", inPath,
                   "sound file (\"-\": standard input) streamed into the module's\n"
                   "signal inputs (the audio inputs named \"...Input...\", in pin\n"
                   "order): a stereo file feeds \"L Input (mono)\" and \"R Input\"\n"
                   "of Loopcatch, a mono one the first only; a module with one\n"
                   "such input gets the mean of the file's channels")
      ->type_name("FILE");
  command->add_option("--in-pins", inPins, "the input pins for the file's channels, comma-separated")
      ->type_name("LIST");
  command
      ->add_option("--out", outPath,
                   "the file to write: .wav, .w64, .rf64, .aiff, .au, .caf, .flac\n"
                   "or .ogg, in a folder that exists; \"-\": a WAVE file to\n"
                   "standard output")
      ->type_name("FILE");
  command
      ->add_option("--format", sampleFormat,
                   "pcm16, pcm24 or float (default: float, for .flac pcm24;\n"
                   ".ogg is Ogg Vorbis and takes none)")
      ->type_name("F");
  // An option bound to a vector would take the arguments after it as more values.
  // allow_extra_args(false) limits each --set to one, so that a module file written after it is
  // not swallowed.
  command
      ->add_option("--set", sets,
                   "a pin value at time 0, after the defaults; add \"@SECONDS\"\n"
                   "for a later time. Repeatable. Values:\n"
                   "  volts on audio pins: \"Pitch/Speed=6V\" (1.0 = 10 V)\n"
                   "  ms on \"(ms)\" audio pins: \"Grain Size (ms)=20ms\" (1 V per\n"
                   "    ms), and on ms parameters: \"Release ms=250ms\"\n"
                   "  list items by their text: \"Loop=Alternating\"\n"
                   "  a plain number: the raw pin value")
      ->type_name("\"PIN=VALUE\"")
      ->allow_extra_args(false);
  command->add_option("--outputs", outputs, "copies of a self-duplicating output (Sifter's Output)")
      ->type_name("N")
      ->check(WholeNumberFrom("--outputs", 1, 64))
      ->capture_default_str();
  command
      ->add_option("--write", writePins,
                   "output pins to write, comma-separated; \"Output#2\" is the\n"
                   "second copy (default: every audio output named\n"
                   "\"...Output...\", every copy)")
      ->type_name("LIST");
  command->add_option("--seconds", seconds, "length (default: the input's length)")
      ->type_name("S")
      ->check(NumberFrom("--seconds", 0.0, 86400.0));
  command->add_option("--rate", rate, "sample rate (default: the input's, else 44100)")
      ->type_name("HZ")
      ->check(NumberFrom("--rate", 1000.0, 768000.0));
  command->add_option("--block", block, "block size in frames")
      ->type_name("N")
      ->check(WholeNumberFrom("--block", 1, 65536))
      ->capture_default_str();
  command->add_option("--tempo", tempo, "tempo the host reports (default: none)")
      ->type_name("BPM")
      ->check(NumberFrom("--tempo", 1.0, 1000.0));
  command
      ->add_option("--folder", folder,
                   "what a relative \"File Name\" resolves against; Loopcatch\n"
                   "loads its \"File Name\" (\"Sample.wav\" unless set) from\n"
                   "there at time 0 when the file exists")
      ->type_name("DIR")
      ->capture_default_str();
  choices.AddTo(*command);
  command->footer(
      "Runs one instance of the module over an input file (or silence) and writes\n"
      "its outputs, one channel per output pin, with a waveform and a spectrogram\n"
      "picture beside the file. \"--in -\" reads the input from standard input,\n"
      "\"--out -\" writes a WAVE file to standard output (no pictures; the report\n"
      "goes to standard error).\n"
      "\n"
      "example:\n"
      "  modhost render Sifter.sep --in voice.wav --out grains.wav --outputs 2 \\\n"
      "      --set \"Off/On=on\" --set \"Grain Size (ms)=40ms\" --set \"Pitch=6V\"");
}

// Checks what needs no module first, then loads the module, completes the scenario, renders it
// and, for "--out -", copies the result to standard output.
int RenderCommand::Run(std::ostream& out) {
  RefuseLeftovers(*command, "module file");
  Warnings warnings(choices.quiet ? nullptr : &std::cerr, choices.strict, "modhost render: ");
  std::vector<SetOption> setOptions;
  // Split before the module is loaded, so a malformed --set fails early.
  for (const std::string& text : sets) setOptions.push_back(ReadSet(text));
  if (module.empty()) Fail("expected a module file (see modhost render --help)");
  if (outPath.empty()) Fail("expected --out FILE, the file to write");
  // "-": standard input and output, through files of a folder of our own.
  std::optional<TemporaryFolder> temporary;
  // Made only when "-" is used; the lines below use it under the same conditions. It lives until
  // Run returns or throws, so the files in it outlast the render and the copy.
  if (inPath == "-" || outPath == "-") temporary.emplace();
  const bool toStandardOutput = outPath == "-";
  const std::string inputPath = inPath == "-" ? temporary->TakeStandardInput("input") : inPath;
  const std::string outputPath = toStandardOutput ? temporary->File("output.wav") : outPath;
  const std::vector<std::string> inPinList = SplitList(inPins);
  const std::vector<std::string> writePinList = SplitList(writePins);
  std::optional<double> renderRate;
  // Counting the option tells whether it was given; the member's 0.0 is no usable rate. The same
  // goes for --tempo and --seconds below.
  if (command->count("--rate") > 0) renderRate = rate;

  Scenario scenario;
  InstancePlan plan;
  plan.name = "module";
  plan.library = std::make_shared<ModuleLibrary>(module);
  plan.description = Instance::ReadDescription(*plan.library);
  // Refers into `plan`, so it must not be used after the plan is moved into the scenario below.
  const ModuleDescription& d = plan.description;
  try {
    // Must come before the pin lookups, which take plan.copies to resolve names such as
    // "Output#2".
    plan.copies = PinNames::CopiesFor(d, outputs);
  } catch (const UsageError& e) {
    Fail(std::string("--outputs: ") + e.what());
  }

  std::shared_ptr<AudioData> input;
  if (!inPath.empty()) {
    input = FeedInput(inputPath, inPinList, renderRate, scenario, plan);
  } else if (!inPinList.empty()) {
    Fail("--in-pins needs --in FILE");
  }
  // Stands after FeedInput, which may have set renderRate to the file's rate. The length and the
  // timed settings are computed from this value.
  scenario.rate = renderRate.value_or(kDefaultRate);
  scenario.block = block;
  if (command->count("--tempo") > 0) scenario.tempo = tempo;
  scenario.folder = folder;
  if (command->count("--seconds") > 0) {
    // --seconds wins over the input's length. 0.5 s at 44100 Hz gives 22050 frames.
    scenario.frames = std::llround(seconds * scenario.rate);
  } else if (input) {
    scenario.frames = input->frames;
  } else {
    Fail("give --seconds, or --in FILE whose length is used");
  }
  // Reached by an input file without frames and by a --seconds that rounds to no frame.
  if (scenario.frames <= 0) Fail("nothing to render: the length is 0");
  // Comes before PlaceSettings, which turns frame numbers up to this length into uint32_t.
  if (!FitsSampleClock(scenario.frames)) Fail(kTooLongForClock);

  PlaceSettings(setOptions, scenario, plan, warnings);

  OutputFile file = OutputOf(plan, writePinList, outputPath, sampleFormat);
  // The path leads into the temporary folder, a name the user never typed.
  if (toStandardOutput) file.shownAs = "-";
  // The result is not used. Called here, a format it refuses stops the command before anything is
  // rendered.
  AudioFiles::WriteFormat(file.path, file.sampleFormat, static_cast<int32_t>(file.channels.size()),
                          static_cast<int32_t>(scenario.rate));
  scenario.outputs.push_back(file);
  scenario.instances.push_back(std::move(plan));

  // With "--out -", standard output carries the sound file's bytes, so report text there would
  // corrupt it.
  std::ostream* report = choices.quiet ? nullptr : toStandardOutput ? &std::cerr : &out;
  RenderScenario(scenario, choices, !toStandardOutput, warnings, report);
  // The copy waits until RenderScenario has returned; a render that throws sends no sound to
  // standard output.
  if (toStandardOutput) TemporaryFolder::CopyToStandardOutput(outputPath);
  return 0;
}

}  // namespace modhost
