// Runs another program with an argument vector, never through a shell, so
// that file names are passed as they are.
#pragma once

#include <string>
#include <vector>

namespace modhost {

class ExternalProgram {
 public:
  static constexpr int kNotFound = -1;
  // Runs argv[0] (looked up in PATH) and waits for it; its standard output
  // is discarded. Returns its exit status, kNotFound when it cannot be
  // started, or 128 + the signal that ended it.
  static int Run(const std::vector<std::string>& argv);
};

}  // namespace modhost
