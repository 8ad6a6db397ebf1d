// `modhost run SCENARIO`: runs a scenario file (examples/README.md).
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

#include "CommandLine.h"

namespace modhost {

class RunCommand {
 public:
  // Adds the command and its options to `modhost`.
  explicit RunCommand(CLI::App& modhost);
  bool Chosen() const { return command->parsed(); }
  // After parsing: returns the exit status; throws UsageError for bad input.
  int Run(std::ostream& out);

 private:
  CLI::App* command;
  std::string file;
  std::string outDir;
  std::string modulesDir;
  double rate = 0.0;  // Hz
  double seconds = 0.0;
  RenderChoices choices;
};

}  // namespace modhost
