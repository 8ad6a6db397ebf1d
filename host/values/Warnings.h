// What modhost warns about (a value out of a pin's range, a sample file the
// module cannot load, a silent render): printed on standard error, or, with
// --strict, a UsageError that fails the run.
#pragma once

#include <ostream>
#include <string>

namespace modhost {

class Warnings {
 public:
  // `out` null: warnings are counted but not shown (--quiet). `prefix` opens
  // every line ("modhost run: ").
  Warnings(std::ostream* out, bool strict, std::string prefix);
  // "WHERE: warning: MESSAGE"; when strict, throws UsageError
  // "WHERE: MESSAGE" instead. `where` may be empty.
  void Warn(const std::string& where, const std::string& message);
  int Count() const { return count_; }
  bool Strict() const { return strict_; }

 private:
  std::ostream* out_;
  bool strict_;
  std::string prefix_;
  int count_ = 0;
};

}  // namespace modhost
