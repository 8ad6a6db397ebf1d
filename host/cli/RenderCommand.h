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
  bool Chosen() const { return command_->parsed(); }
  // After parsing: returns the exit status; throws UsageError for bad input.
  int Run(std::ostream& out);

 private:
  static constexpr int32_t kDefaultBlock = 256;  // frames

  CLI::App* command_;
  std::string module_;
  std::string inPath_;
  std::string inPins_;  // comma-separated
  std::string outPath_;
  std::string sampleFormat_;       // empty: the container's own (AudioFiles::DefaultFormat)
  std::vector<std::string> sets_;  // "PIN=VALUE" or "PIN=VALUE@SECONDS"
  int32_t outputs_ = 1;
  std::string writePins_;  // comma-separated
  double seconds_ = 0.0;
  double rate_ = 0.0;  // Hz
  int32_t block_ = kDefaultBlock;
  double tempo_ = 0.0;  // beats per minute
  std::string folder_ = ".";
  RenderChoices choices_;
};

}  // namespace modhost
