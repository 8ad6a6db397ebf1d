#include "RunCommand.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "CommandLine.h"
#include "ScenarioParser.h"
#include "ProgressBar.h"
#include "ScenarioRunner.h"

namespace modhost {

namespace {

// The folder modhost itself was started from, where a build keeps the
// module files it built.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

void RunCommand::PrintHelp(std::ostream& out) {
  out << "usage: modhost run SCENARIO.json [options]\n"
         "\n"
         "Runs a scenario: module instances, their input signals, timed pin changes\n"
         "and the files to write (format: examples/README.md). Every file written gets\n"
         "a waveform and a spectrogram picture beside it.\n"
         "\n"
         "options:\n"
         "  --out-dir DIR     where the written files and the scenario's \"folder\" go\n"
         "                    (default: the current folder)\n"
         "  --modules DIR     where the module files the scenario names are found\n"
         "                    (default: the folder of this modhost program)\n"
         "  --no-pictures     write no PNG pictures\n"
         "  --no-progress     show no progress bar\n"
         "\n"
         "Input files named in the scenario are found beside the scenario file.\n"
         "\n"
         "example:\n"
         "  modhost run examples/looper-session.json --out-dir build/demo\n";
}

int RunCommand::Run(int argc, char** argv, std::ostream& out) {
  CommandLine args("run", argc, argv);
  std::string file;
  ScenarioPaths paths;
  paths.modulesDir = ProgramFolder();
  ScenarioRunner::Options options;
  bool progress = true;
  while (args.More()) {
    const std::string arg = args.Next();
    if (arg == "--help" || arg == "-h") {
      PrintHelp(out);
      return 0;
    } else if (arg == "--out-dir") {
      paths.outDir = args.Value();
    } else if (arg == "--modules") {
      paths.modulesDir = args.Value();
    } else if (arg == "--no-pictures") {
      options.pictures = false;
    } else if (arg == "--no-progress") {
      progress = false;
    } else if (args.IsOption(arg)) {
      args.FailUnknown(arg);
    } else if (file.empty()) {
      file = arg;
    } else {
      args.Fail("expected one scenario file, got also '" + arg + "'");
    }
  }
  if (file.empty()) args.Fail("expected a scenario file (see modhost run --help)");
  const std::filesystem::path scenarioDir = std::filesystem::path(file).parent_path();
  paths.scenarioDir = (scenarioDir.empty() ? std::filesystem::path(".") : scenarioDir).string();
  ScenarioParser parser(file, paths);
  const Scenario scenario = parser.ParseFile();
  ProgressBar bar(scenario.frames, scenario.rate, progress);
  options.progress = &bar;
  ScenarioRunner runner(scenario, options, out);
  runner.Run();
  return 0;
}

}  // namespace modhost
