// A render stopped by a signal (Ctrl-C, SIGTERM) between two blocks: the
// runner unwinds, which removes the unfinished output files.
#pragma once

#include <stdexcept>
#include <string>

namespace modhost {

class RenderStopped : public std::runtime_error {
 public:
  explicit RenderStopped(int signal)
      : std::runtime_error("stopped by signal " + std::to_string(signal)), signal_(signal) {}
  int Signal() const { return signal_; }

 private:
  int signal_;
};

}  // namespace modhost
