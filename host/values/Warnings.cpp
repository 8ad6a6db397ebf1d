/*
 * Counts each warning and writes it as one prefixed line, or throws it as a UsageError in strict
 * mode.
 */
#include "Warnings.h"

#include "UsageError.h"

namespace modhost {

Warnings::Warnings(std::ostream* shownOn, bool failOnWarning, std::string linePrefix)
    : out(shownOn), strict(failOnWarning), prefix(std::move(linePrefix)) {}

void Warnings::Warn(const std::string& where, const std::string& message) {
  const std::string at = where.empty() ? "" : where + ": ";
  // Thrown before the count and the output, so a strict failure changes neither.
  if (strict) throw UsageError(at + message + " (--strict makes this an error)");
  ++count;
  if (out != nullptr) *out << prefix << at << "warning: " << message << "\n" << std::flush;
}

}  // namespace modhost
