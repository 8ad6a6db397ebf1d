// `modhost describe MODULE.sep`: the module's description and pin table.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

namespace modhost {

class DescribeCommand {
 public:
  // Adds the command to `modhost`.
  explicit DescribeCommand(CLI::App& modhost);
  bool Chosen() const { return command->parsed(); }
  // After parsing: returns the exit status; throws UsageError or LoadError
  // for bad input.
  int Run(std::ostream& out);

 private:
  CLI::App* command;
  std::string module;
  bool json = false;
};

}  // namespace modhost
