/*
 * Runs a scenario file, with folders and overrides taken from the command line. The constructor
 * binds the options to members, and Run reads them after parsing. Run gathers the folders in a
 * ScenarioPaths and the given replacements in a ScenarioOverrides, lets ScenarioParser build the
 * Scenario from them, and passes that to RenderScenario. Bad options leave as a UsageError.
 */
#include "RunCommand.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iostream>

#include "CommandLine.h"
#include "ScenarioParser.h"
#include "UsageError.h"
#include "Warnings.h"

namespace modhost {

namespace {

// The folder modhost itself was started from, where a build keeps the
// module files it built.
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink does not end the text with a zero byte, so one byte of the buffer is kept back for
  // it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  // Without a readable /proc/self/exe, the current folder stands in.
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

RunCommand::RunCommand(CLI::App& modhost)
    : command(modhost.add_subcommand("run", "run a scenario of instances, signals and timed changes")) {
  // Leftover arguments pass the parse and are dealt with by RefuseLeftovers in Run.
  command->allow_extras();
  command
      ->add_option("SCENARIO", file,
                   "the scenario (\"-\": standard input); the input files it\n"
                   "names are found beside it")
      ->type_name("SCENARIO.json");
  command
      ->add_option("--out-dir", outDir,
                   "where the written files and the scenario's \"folder\" go\n"
                   "(default: the current folder)")
      ->type_name("DIR");
  command
      ->add_option("--modules", modulesDir,
                   "where the module files the scenario names are found\n"
                   "(default: the folder of this modhost program)")
      ->type_name("DIR");
  command->add_option("--rate", rate, "sample rate, in place of the scenario's \"rate\"")
      ->type_name("HZ")
      ->check(NumberFrom("--rate", 1000.0, 768000.0));
  command
      ->add_option("--seconds", seconds,
                   "length, in place of the scenario's \"seconds\"; changes after\n"
                   "the end are left out")
      ->type_name("S")
      ->check(NumberFrom("--seconds", 0.0, 86400.0));
  choices.AddTo(*command);
  command->footer(
      "Runs a scenario: module instances, their input signals, timed pin changes\n"
      "and the files to write (format: examples/README.md). Every file written\n"
      "gets a waveform and a spectrogram picture beside it.\n"
      "\n"
      "example:\n  modhost run examples/looper-session.json --out-dir build/demo");
}

int RunCommand::Run(std::ostream& out) {
  RefuseLeftovers(*command, "scenario file");
  if (file.empty()) throw UsageError("expected a scenario file (see modhost run --help)");
  Warnings warnings(choices.quiet ? nullptr : &std::cerr, choices.strict, "modhost run: ");
  ScenarioPaths paths;
  paths.modulesDir = modulesDir.empty() ? ProgramFolder() : modulesDir;
  if (!outDir.empty()) {
    // Checked before the scenario is read; the folder is not created here. Without --out-dir,
    // paths.outDir keeps its initial value.
    if (!std::filesystem::is_directory(outDir)) {
      throw UsageError("--out-dir: there is no folder '" + outDir + "'");
    }
    paths.outDir = outDir;
  }
  // "songs/a.json" gives "songs". A bare "a.json" has an empty parent and gives ".", as does "-"
  // for standard input.
  const std::filesystem::path scenarioDir = std::filesystem::path(file).parent_path();
  paths.scenarioDir = (scenarioDir.empty() ? std::filesystem::path(".") : scenarioDir).string();
  ScenarioOverrides overrides;
  // Set only when the option was given, since the member's 0.0 would otherwise pass for a wanted
  // value.
  if (command->count("--rate") > 0) overrides.rate = rate;
  if (command->count("--seconds") > 0) overrides.seconds = seconds;
  ScenarioParser parser(file, paths, overrides, &warnings);
  const Scenario scenario = parser.ParseFile();
  RenderScenario(scenario, choices, true, warnings, choices.quiet ? nullptr : &out);
  return 0;
}

}  // namespace modhost
