#include "RunCommand.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "CommandLine.h"
#include "ScenarioParser.h"
#include "UsageError.h"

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

RunCommand::RunCommand(CLI::App& modhost)
    : command_(modhost.add_subcommand("run", "run a scenario of instances, signals and timed changes")) {
  command_->allow_extras();
  command_->add_option("SCENARIO", file_, "the scenario; the input files it names are found beside it")
      ->type_name("SCENARIO.json");
  command_
      ->add_option("--out-dir", outDir_,
                   "where the written files and the scenario's \"folder\" go\n"
                   "(default: the current folder)")
      ->type_name("DIR");
  command_
      ->add_option("--modules", modulesDir_,
                   "where the module files the scenario names are found\n"
                   "(default: the folder of this modhost program)")
      ->type_name("DIR");
  AddPictureOptions(*command_, pictures_);
  command_->add_flag("--no-progress", noProgress_, "show no progress bar");
  command_->footer(
      "Runs a scenario: module instances, their input signals, timed pin changes\n"
      "and the files to write (format: examples/README.md). Every file written\n"
      "gets a waveform and a spectrogram picture beside it.\n"
      "\n"
      "example:\n  modhost run examples/looper-session.json --out-dir build/demo");
}

int RunCommand::Run(std::ostream& out) {
  RefuseLeftovers(*command_, "scenario file");
  if (file_.empty()) throw UsageError("expected a scenario file (see modhost run --help)");
  ScenarioPaths paths;
  paths.modulesDir = modulesDir_.empty() ? ProgramFolder() : modulesDir_;
  if (!outDir_.empty()) paths.outDir = outDir_;
  const std::filesystem::path scenarioDir = std::filesystem::path(file_).parent_path();
  paths.scenarioDir = (scenarioDir.empty() ? std::filesystem::path(".") : scenarioDir).string();
  ScenarioParser parser(file_, paths);
  const Scenario scenario = parser.ParseFile();
  RenderScenario(scenario, pictures_, !noProgress_, out);
  return 0;
}

}  // namespace modhost
