#include "PinRanges.h"

#include <cmath>
#include <optional>
#include <vector>

#include "PinRoles.h"
#include "TextFormat.h"
#include "TextParts.h"

namespace modhost {

namespace {

constexpr double kVoltsPerUnit = 10.0;  // 1.0 in an audio buffer is 10 V

struct Range {
  double low;
  double high;
  std::string why;
};

// Four numbers, two high,low pairs; the first is the range.
std::optional<Range> ExtraTextRange(const std::string& extraText) {
  const std::vector<std::string> parts = Split(extraText, ',');
  if (parts.size() != 4) return std::nullopt;
  const auto high = DecimalNumber(parts[0]);
  const auto low = DecimalNumber(parts[1]);
  if (!high || !low || *low > *high) return std::nullopt;
  return Range{*low, *high, "the module's range"};
}

std::string Amount(double v, bool ms) { return Format(ms ? "%g ms" : "%g V", v); }

std::string CheckAudio(const pins::Row* row, const PinDescription& pin, const PinValue& value,
                       const std::string& text) {
  const bool ms = InMilliseconds(row, pin);
  const double volts = static_cast<double>(value.number) * kVoltsPerUnit;
  const std::optional<Range> range = ExtraTextRange(pin.extraText);
  const std::string takes = range ? Format(" The pin takes %s to %s (%s).", Amount(range->low, ms).c_str(),
                                           Amount(range->high, ms).c_str(), range->why.c_str())
                                  : std::string();
  // Within 1.0 (10 V) a raw value is what people write for a gate or a
  // level; beyond it, it is surely meant in volts.
  if (value.bare && std::fabs(value.number) > 1.0f) {
    const std::string t = Trim(text);
    return Format("pin '%s' is given the bare number '%s', a raw buffer value: %s; write '%s%s' for %s %s.%s",
                  pin.name.c_str(), t.c_str(), Amount(volts, ms).c_str(), t.c_str(), ms ? "ms" : "V",
                  t.c_str(), ms ? "ms" : "volts", takes.c_str());
  }
  if (!range || (volts >= range->low && volts <= range->high)) return "";
  return Format("pin '%s' takes %s to %s (%s), not '%s'", pin.name.c_str(), Amount(range->low, ms).c_str(),
                Amount(range->high, ms).c_str(), range->why.c_str(), Trim(text).c_str());
}

std::string CheckFloat(const pins::Row* row, const PinDescription& pin, const PinValue& value,
                       const std::string& text) {
  const double v = value.number;
  const bool ms = InMilliseconds(row, pin);
  // A parameter the module holds to a ceiling: a larger value gives no more.
  if (row != nullptr && row->Has(pins::kHeld) && v > static_cast<double>(row->port.maximum)) {
    return Format("pin '%s' takes 0 to %g%s (%s), not '%s'", pin.name.c_str(),
                  static_cast<double>(row->port.maximum), ms ? " ms" : "", row->held, Trim(text).c_str());
  }
  if (ms && v < 0.0) {
    return "pin '" + pin.name + "' takes 0 ms or more (a duration), not '" + Trim(text) + "'";
  }
  return "";
}

std::string Checked(const pins::Row* row, const PinDescription& pin, const PinValue& value,
                    const std::string& text) {
  switch (value.datatype) {
    case kAudio:
      return CheckAudio(row, pin, value, text);
    case kFloat:
      return CheckFloat(row, pin, value, text);
    default:
      return "";  // lists and texts are refused by the parser when they do not fit
  }
}

}  // namespace

std::string PinRanges::Check(const PinDescription& pin, const PinValue& value, const std::string& text) {
  return Checked(nullptr, pin, value, text);
}

std::string PinRanges::Check(const ModuleDescription& module, const PinDescription& pin,
                             const PinValue& value, const std::string& text) {
  return Checked(TableRow(module, pin), pin, value, text);
}

}  // namespace modhost
