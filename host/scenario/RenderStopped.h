// A render stopped by a signal (Ctrl-C, SIGTERM) between two blocks: the
// runner unwinds, which removes the unfinished output files.
#pragma once

#include <stdexcept>
#include <string>

namespace modhost {

class RenderStopped : public std::runtime_error {
 public:
  explicit RenderStopped(int number)
      : std::runtime_error("stopped by signal " + std::to_string(number)), signal(number) {}
  int Signal() const { return signal; }

 private:
  int signal;
};

}  // namespace modhost
