#include "StopSignals.h"

namespace modhost {

volatile std::sig_atomic_t StopSignals::caught_ = 0;

void StopSignals::Note(int signal) { caught_ = signal; }

StopSignals::StopSignals() {
  struct sigaction action = {};
  action.sa_handler = &StopSignals::Note;
  sigemptyset(&action.sa_mask);
  // Once caught, the signal's default comes back: a second Ctrl-C ends
  // modhost at once.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, &previousInt_);
  sigaction(SIGTERM, &action, &previousTerm_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previousInt_, nullptr);
  sigaction(SIGTERM, &previousTerm_, nullptr);
}

}  // namespace modhost
