// A fault in what the user gave modhost (an option, a pin name or value, a
// file, a scenario): reported as one message, exit status 2.
#pragma once

#include <stdexcept>

namespace modhost {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace modhost
