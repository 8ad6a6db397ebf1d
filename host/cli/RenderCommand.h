// `modhost render MODULE.sep`: one instance, an input file, pin values, an
// output file.
#pragma once

#include <ostream>

namespace modhost {

class RenderCommand {
 public:
  static void PrintHelp(std::ostream& out);
  // Returns the exit status; throws UsageError for bad input.
  static int Run(int argc, char** argv, std::ostream& out);
};

}  // namespace modhost
