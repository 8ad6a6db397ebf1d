#include "StopSignals.h"

namespace modhost {

volatile std::sig_atomic_t StopSignals::caught = 0;

void StopSignals::Note(int signal) { caught = signal; }

StopSignals::StopSignals() {
  struct sigaction action = {};
  action.sa_handler = &StopSignals::Note;
  sigemptyset(&action.sa_mask);
  // Once caught, the signal's default comes back: a second Ctrl-C ends
  // modhost at once.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
}

}  // namespace modhost
