#include "CommandLine.h"

#include <cmath>
#include <cstdio>

#include "PinValueParser.h"
#include "UsageError.h"

namespace modhost {

CommandLine::CommandLine(std::string command, int argc, char** argv) : command_(std::move(command)) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
}

std::string CommandLine::Next() {
  std::string arg = args_.at(next_++);
  hasInline_ = false;
  if (arg.rfind("--", 0) == 0) {
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      inlineValue_ = arg.substr(eq + 1);
      hasInline_ = true;
      arg.resize(eq);
    }
  }
  option_ = arg;
  return arg;
}

std::string CommandLine::Value() {
  if (hasInline_) {
    hasInline_ = false;
    return inlineValue_;
  }
  if (!More()) Fail("option " + option_ + " needs a value");
  return args_[next_++];
}

double CommandLine::Number(double low, double high) {
  const std::string text = Value();
  const auto n = PinValueParser::Number(text);
  if (!n || *n < low || *n > high) {
    char range[96];
    std::snprintf(range, sizeof(range), "a number from %g to %g", low, high);
    Fail("option " + option_ + " takes " + range + ", not '" + text + "'");
  }
  return *n;
}

int CommandLine::Integer(int low, int high) {
  const std::string text = Value();
  const auto n = PinValueParser::Number(text);
  if (!n || *n != std::floor(*n) || *n < low || *n > high) {
    Fail("option " + option_ + " takes a whole number from " + std::to_string(low) + " to " +
         std::to_string(high) + ", not '" + text + "'");
  }
  return static_cast<int>(*n);
}

void CommandLine::Fail(const std::string& message) const {
  throw UsageError(message);
}

void CommandLine::FailUnknown(const std::string& option) const {
  std::string message = "unknown option '";
  message += option;
  message += "' (see modhost ";
  message += command_;
  message += " --help)";
  Fail(message);
}

}  // namespace modhost
