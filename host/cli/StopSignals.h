// Ctrl-C (SIGINT) and SIGTERM while modhost runs: the handler only notes the
// signal in a flag, which the render checks between blocks and while it
// waits, so that it can stop and remove its unfinished files (nothing else
// is safe inside a signal handler). A second signal of the same kind ends
// modhost at once, as it would without the handler.
#pragma once

#include <csignal>

namespace modhost {

class StopSignals {
 public:
  // Installs the handlers for the lifetime of the object.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // 0, or the number of the signal caught.
  static const volatile std::sig_atomic_t* Flag() { return &caught; }

 private:
  static void Note(int signal);
  static volatile std::sig_atomic_t caught;
  struct sigaction previousInt = {};
  struct sigaction previousTerm = {};
};

}  // namespace modhost
