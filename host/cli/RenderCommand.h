// `modhost render MODULE.sep`: one instance, an input file, pin values, an
// output file.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace modhost {

class RenderCommand {
 public:
  // Adds the command and its options to `modhost`.
  explicit RenderCommand(CLI::App& modhost);
  bool Chosen() const { return command->parsed(); }
  // After parsing: returns the exit status; throws UsageError for bad input.
  int Run(std::ostream& out);

 private:
  static constexpr int32_t kDefaultBlock = 256;  // frames

  CLI::App* command;
  std::string module;
  std::string inPath;
  std::string inPins;  // comma-separated
  std::string outPath;
  std::string sampleFormat;       // empty: the container's own (AudioFiles::DefaultFormat)
  std::vector<std::string> sets;  // "PIN=VALUE" or "PIN=VALUE@SECONDS"
  int32_t outputs = 1;
  std::string writePins;  // comma-separated
  double seconds = 0.0;
  double rate = 0.0;  // Hz
  int32_t block = kDefaultBlock;
  double tempo = 0.0;  // beats per minute
  std::string folder = ".";
  RenderChoices choices;
};

}  // namespace modhost
