#include "RenderCommand.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AudioFiles.h"
#include "CommandLine.h"
#include "PinNames.h"
#include "Scenario.h"
#include "TextParts.h"
#include "ProgressBar.h"
#include "ScenarioRunner.h"
#include "UsageError.h"

namespace modhost {

namespace {

constexpr int32_t kDefaultBlock = 256;
constexpr double kDefaultRate = 44100.0;

// "a, b,,c" gives "a", "b" and "c".
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  for (const std::string& part : Split(text, ',')) {
    std::string item = Trim(part);
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

struct SetOption {
  std::string pin;
  std::string value;
  std::optional<double> at;  // seconds
};

SetOption ReadSet(const CommandLine& args, const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    args.Fail("--set takes \"PIN=VALUE\" or \"PIN=VALUE@SECONDS\", not '" + text + "'");
  }
  SetOption s;
  s.pin = text.substr(0, eq);
  s.value = text.substr(eq + 1);
  const size_t at = s.value.rfind('@');
  if (at != std::string::npos) {
    const auto seconds = PinValueParser::Number(s.value.substr(at + 1));
    if (seconds && *seconds >= 0.0) {
      s.at = *seconds;
      s.value.resize(at);
    }
  }
  return s;
}

}  // namespace

void RenderCommand::PrintHelp(std::ostream& out) {
  out << "usage: modhost render MODULE.sep --out FILE [options]\n"
         "\n"
         "Runs one instance of the module over an input file (or silence) and writes\n"
         "its outputs, one channel per output pin, with a waveform and a spectrogram\n"
         "picture beside the file.\n"
         "\n"
         "options:\n"
         "  --in FILE             sound file streamed into the module's signal inputs\n"
         "                        (the audio inputs named \"...Input...\", in pin order): a\n"
         "                        stereo file feeds \"L Input (mono)\" and \"R Input\" of\n"
         "                        Loopcatch, a mono one the first only; a module with one\n"
         "                        such input gets the mean of the file's channels\n"
         "  --in-pins LIST        the input pins for the file's channels, comma-separated\n"
         "  --out FILE            the file to write: .wav, .w64, .rf64, .aiff, .au, .caf,\n"
         "                        .flac or .ogg\n"
         "  --format F            pcm16, pcm24 or float (default float)\n"
         "  --set \"PIN=VALUE\"     a pin value at time 0, after the defaults; add\n"
         "                        \"@SECONDS\" for a later time. Repeatable. Values:\n"
         "                          volts on audio pins: \"Pitch/Speed=6V\" (1.0 = 10 V)\n"
         "                          ms on \"(ms)\" audio pins: \"Grain Size (ms)=20ms\"\n"
         "                            (1 V per ms), and on ms parameters: \"Release ms=250ms\"\n"
         "                          list items by their text: \"Loop=Alternating\"\n"
         "                          a plain number: the raw pin value\n"
         "  --outputs N           copies of a self-duplicating output (Sifter's Output)\n"
         "  --write LIST          output pins to write, comma-separated; \"Output#2\" is\n"
         "                        the second copy (default: every audio output named\n"
         "                        \"...Output...\", every copy)\n"
         "  --seconds S           length (default: the input's length)\n"
         "  --rate HZ             sample rate (default: the input's, else 44100)\n"
         "  --block N             block size in frames (default 256)\n"
         "  --tempo BPM           tempo the host reports (default: none)\n"
         "  --folder DIR          what a relative \"File Name\" resolves against (default .);\n"
         "                        Loopcatch loads its \"File Name\" (\"Sample.wav\" unless set)\n"
         "                        from there at time 0 when the file exists\n"
         "  --no-pictures         write no PNG pictures\n"
         "  --no-progress         show no progress bar\n"
         "\n"
         "example:\n"
         "  modhost render Sifter.sep --in voice.wav --out grains.wav --outputs 2 \\\n"
         "      --set \"Off/On=on\" --set \"Grain Size (ms)=40ms\" --set \"Pitch=6V\"\n";
}

int RenderCommand::Run(int argc, char** argv, std::ostream& out) {
  CommandLine args("render", argc, argv);
  std::string module;
  std::string inPath;
  std::string outPath;
  std::string sampleFormat = "float";
  std::vector<std::string> inPins;
  std::vector<std::string> writePins;
  std::vector<SetOption> sets;
  int32_t outputs = 1;
  std::optional<double> rate;
  std::optional<double> seconds;
  std::optional<double> tempo;
  int32_t block = kDefaultBlock;
  std::string folder = ".";
  ScenarioRunner::Options options;
  bool progress = true;
  while (args.More()) {
    const std::string arg = args.Next();
    if (arg == "--help" || arg == "-h") {
      PrintHelp(out);
      return 0;
    } else if (arg == "--in") {
      inPath = args.Value();
    } else if (arg == "--in-pins") {
      inPins = SplitList(args.Value());
    } else if (arg == "--out") {
      outPath = args.Value();
    } else if (arg == "--format") {
      sampleFormat = args.Value();
    } else if (arg == "--set") {
      sets.push_back(ReadSet(args, args.Value()));
    } else if (arg == "--outputs") {
      outputs = args.Integer(1, 64);
    } else if (arg == "--write") {
      writePins = SplitList(args.Value());
    } else if (arg == "--seconds") {
      seconds = args.Number(0.0, 86400.0);
    } else if (arg == "--rate") {
      rate = args.Number(1000.0, 768000.0);
    } else if (arg == "--block") {
      block = args.Integer(1, 65536);
    } else if (arg == "--tempo") {
      tempo = args.Number(1.0, 1000.0);
    } else if (arg == "--folder") {
      folder = args.Value();
    } else if (arg == "--no-pictures") {
      options.pictures = false;
    } else if (arg == "--no-progress") {
      progress = false;
    } else if (args.IsOption(arg)) {
      args.FailUnknown(arg);
    } else if (module.empty()) {
      module = arg;
    } else {
      args.Fail("expected one module file, got also '" + arg + "'");
    }
  }
  if (module.empty()) args.Fail("expected a module file (see modhost render --help)");
  if (outPath.empty()) args.Fail("expected --out FILE, the file to write");

  Scenario scenario;
  InstancePlan plan;
  plan.name = "module";
  plan.library = std::make_shared<ModuleLibrary>(module);
  plan.description = Instance::ReadDescription(*plan.library);
  const ModuleDescription& d = plan.description;
  try {
    plan.copies = PinNames::CopiesFor(d, outputs);
  } catch (const UsageError& e) {
    args.Fail(std::string("--outputs: ") + e.what());
  }

  std::shared_ptr<AudioData> input;
  if (!inPath.empty()) {
    input = std::make_shared<AudioData>(AudioFiles::Read(inPath));
    if (rate && static_cast<int32_t>(*rate) != input->rate) {
      args.Fail(RateMismatch(inPath, input->rate, "--rate is " + std::to_string(static_cast<int32_t>(*rate))));
    }
    rate = input->rate;
    if (inPins.empty()) {
      for (const PinDescription& p : d.pins) {
        if (PinNames::Fits(p, PinNames::Role::kFeedable) && p.name.find("Input") != std::string::npos) {
          inPins.push_back(p.name);
        }
      }
      if (inPins.empty()) args.Fail(d.name + " has no signal input; name the pins with --in-pins");
      if (static_cast<int32_t>(inPins.size()) > input->channels) inPins.resize(static_cast<size_t>(input->channels));
    }
    const bool mix = inPins.size() == 1 && input->channels > 1;
    if (!mix && static_cast<int32_t>(inPins.size()) != input->channels) {
      args.Fail("'" + inPath + "' has " + std::to_string(input->channels) +
                (input->channels == 1 ? " channel for " : " channels for ") +
                std::to_string(inPins.size()) + " input pins; name one pin per channel with --in-pins");
    }
    for (size_t c = 0; c < inPins.size(); ++c) {
      Signal signal;
      signal.name = "in" + std::to_string(c + 1);
      signal.file = input;
      signal.fileChannel = mix ? Signal::kMixChannels : static_cast<int32_t>(c);
      scenario.signals.push_back(signal);
      Feed feed;
      try {
        feed.pin = PinNames::Find(d, plan.copies, inPins[c], PinNames::Role::kFeedable);
      } catch (const UsageError& e) {
        args.Fail(std::string("--in-pins: ") + e.what());
      }
      feed.source.signal = static_cast<int32_t>(c);
      plan.feeds.push_back(feed);
    }
  } else if (!inPins.empty()) {
    args.Fail("--in-pins needs --in FILE");
  }
  scenario.rate = rate.value_or(kDefaultRate);
  scenario.block = block;
  scenario.tempo = tempo;
  scenario.folder = folder;
  if (seconds) {
    scenario.frames = std::llround(*seconds * scenario.rate);
  } else if (input) {
    scenario.frames = input->frames;
  } else {
    args.Fail("give --seconds, or --in FILE whose length is used");
  }
  if (scenario.frames <= 0) args.Fail("nothing to render: the length is 0");
  if (!FitsSampleClock(scenario.frames)) args.Fail(kTooLongForClock);

  for (const SetOption& s : sets) {
    PinSetting setting;
    try {
      setting.pin = PinNames::Find(d, plan.copies, s.pin, PinNames::Role::kSettable);
      setting.value = PinValueParser::Parse(PinNames::Described(d, setting.pin), s.value);
    } catch (const UsageError& e) {
      args.Fail(std::string("--set: ") + e.what());
    }
    if (!s.at) {
      plan.settings.push_back(setting);
      continue;
    }
    Action action;
    action.kind = Action::Kind::kSet;
    action.instance = 0;
    // Compared before any conversion: a huge time must not wrap to an early one.
    const double frame = std::round(*s.at * scenario.rate);
    if (!(frame <= static_cast<double>(scenario.frames))) {
      args.Fail("--set " + s.pin + ": time " + std::to_string(*s.at) + " s lies past the end");
    }
    action.time = static_cast<uint32_t>(frame);
    action.settings.push_back(setting);
    scenario.actions.push_back(action);
  }

  OutputFile file;
  file.path = outPath;
  file.sampleFormat = sampleFormat;
  std::vector<int32_t> written;
  if (writePins.empty()) {
    const int32_t total = static_cast<int32_t>(d.pins.size()) + plan.copies;
    for (int32_t i = 0; i < total; ++i) {
      const PinDescription& p = PinNames::Described(d, i);
      if (PinNames::Fits(p, PinNames::Role::kOutput) && p.name.find("Output") != std::string::npos) {
        written.push_back(i);
      }
    }
    if (written.empty()) args.Fail(d.name + " has no output named \"...Output...\"; choose with --write");
  } else {
    for (const std::string& name : writePins) {
      try {
        written.push_back(PinNames::Find(d, plan.copies, name, PinNames::Role::kOutput));
      } catch (const UsageError& e) {
        args.Fail(std::string("--write: ") + e.what());
      }
    }
  }
  for (int32_t pin : written) {
    OutputChannel channel;
    SourceRef source;
    source.instance = 0;
    source.pin = pin;
    channel.sum.push_back(source);
    file.channels.push_back(channel);
  }
  AudioFiles::WriteFormat(file.path, file.sampleFormat, static_cast<int32_t>(file.channels.size()),
                          static_cast<int32_t>(scenario.rate));
  scenario.outputs.push_back(file);
  scenario.instances.push_back(std::move(plan));

  ProgressBar bar(scenario.frames, scenario.rate, progress);
  options.progress = &bar;
  ScenarioRunner runner(scenario, options, out);
  runner.Run();
  return 0;
}

}  // namespace modhost
