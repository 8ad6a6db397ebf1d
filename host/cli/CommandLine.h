// The arguments of one modhost command: options ("--rate 48000" or
// "--rate=48000") and plain arguments, read in order.
#pragma once

#include <string>
#include <vector>

namespace modhost {

class CommandLine {
 public:
  CommandLine(std::string command, int argc, char** argv);

  bool More() const { return next_ < args_.size(); }
  // The next argument; an option's "=VALUE" part is kept for Value().
  std::string Next();
  bool IsOption(const std::string& arg) const { return arg.size() > 1 && arg[0] == '-'; }
  // The value of the option just read.
  std::string Value();
  double Number(double low, double high);
  int Integer(int low, int high);
  // Throws UsageError(message); modhost names the command before it.
  [[noreturn]] void Fail(const std::string& message) const;
  [[noreturn]] void FailUnknown(const std::string& option) const;

 private:
  std::string command_;
  std::vector<std::string> args_;
  size_t next_ = 0;
  std::string option_;
  std::string inlineValue_;
  bool hasInline_ = false;
};

}  // namespace modhost
