// `modhost run SCENARIO`: runs a scenario file (examples/README.md).
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

#include "Pictures.h"

namespace modhost {

class RunCommand {
 public:
  // Adds the command and its options to `modhost`.
  explicit RunCommand(CLI::App& modhost);
  bool Chosen() const { return command_->parsed(); }
  // After parsing: returns the exit status; throws UsageError for bad input.
  int Run(std::ostream& out);

 private:
  CLI::App* command_;
  std::string file_;
  std::string outDir_;
  std::string modulesDir_;
  PictureOptions pictures_;
  bool noProgress_ = false;
};

}  // namespace modhost
