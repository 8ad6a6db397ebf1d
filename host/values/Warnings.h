// What modhost warns about (a value out of a pin's range, a sample file the
// module cannot load, a silent render): printed on standard error, or, with
// --strict, a UsageError that fails the run.
#pragma once

#include <ostream>
#include <string>

namespace modhost {

class Warnings {
 public:
  // `shownOn` null: warnings are counted but not shown (--quiet).
  // `failOnWarning`: --strict. `linePrefix` opens every line
  // ("modhost run: ").
  Warnings(std::ostream* shownOn, bool failOnWarning, std::string linePrefix);
  // "WHERE: warning: MESSAGE"; when strict, throws UsageError
  // "WHERE: MESSAGE" instead. `where` may be empty.
  void Warn(const std::string& where, const std::string& message);
  int Count() const { return count; }
  bool Strict() const { return strict; }

 private:
  std::ostream* out;
  bool strict;
  std::string prefix;
  int count = 0;
};

}  // namespace modhost
