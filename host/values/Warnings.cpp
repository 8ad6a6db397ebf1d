#include "Warnings.h"

#include "UsageError.h"

namespace modhost {

Warnings::Warnings(std::ostream* out, bool strict, std::string prefix)
    : out_(out), strict_(strict), prefix_(std::move(prefix)) {}

void Warnings::Warn(const std::string& where, const std::string& message) {
  const std::string at = where.empty() ? "" : where + ": ";
  if (strict_) throw UsageError(at + message + " (--strict makes this an error)");
  ++count_;
  if (out_ != nullptr) *out_ << prefix_ << at << "warning: " << message << "\n" << std::flush;
}

}  // namespace modhost
