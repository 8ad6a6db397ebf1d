// `modhost run SCENARIO`: runs a scenario file (examples/README.md).
#pragma once

#include <ostream>

namespace modhost {

class RunCommand {
 public:
  static void PrintHelp(std::ostream& out);
  // Returns the exit status; throws UsageError for bad input.
  static int Run(int argc, char** argv, std::ostream& out);
};

}  // namespace modhost
