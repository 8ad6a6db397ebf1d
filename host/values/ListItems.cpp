/*
 * Turns a list pin's extra text into either a whole-number range or a table of labels with values,
 * then answers lookups and bounds from it. The constructor decides which form applies and sets
 * isRange; the lookup, the bounds and the label text all branch on that flag.
 */
#include "ListItems.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "TextParts.h"

namespace modhost {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower needs a non-negative argument and char may be signed, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A whole decimal number and nothing else.
std::optional<int32_t> WholeNumber(const std::string& text) {
  const std::string t = Trim(text);
  // strtol would read an empty text as 0 with nothing left over, so it would pass the test below.
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

constexpr const char kRangePrefix[] = "range:";

}  // namespace

ListItems::ListItems(const std::string& extraText) {
  if (extraText.rfind(kRangePrefix, 0) == 0) {
    const std::vector<std::string> bounds = Split(extraText.substr(sizeof(kRangePrefix) - 1), ',');
    if (bounds.size() == 2) {
      const auto lo = WholeNumber(bounds[0]);
      const auto hi = WholeNumber(bounds[1]);
      // Text that fails here, such as "range:5,1", goes on to be read as ordinary items.
      if (lo && hi && *lo <= *hi) {
        isRange = true;
        low = *lo;
        high = *hi;
        return;
      }
    }
  }
  if (extraText.empty()) return;
  int32_t position = 0;
  for (const std::string& part : Split(extraText, ',')) {
    const size_t eq = part.find('=');
    std::optional<int32_t> explicitValue;
    if (eq != std::string::npos) explicitValue = WholeNumber(part.substr(eq + 1));
    if (explicitValue) {
      items.push_back({Trim(part.substr(0, eq)), *explicitValue});
    } else {
      items.push_back({Trim(part), position});
    }
    // Items with explicit values count too: "a=5,b" gives a the value 5 and b the value 1.
    ++position;
  }
}

std::optional<int32_t> ListItems::Find(const std::string& text) const {
  const std::string t = Trim(text);
  if (isRange) {
    const auto v = WholeNumber(t);
    if (v && *v >= low && *v <= high) return v;
    return std::nullopt;
  }
  // Exact labels go first, so "a,A" still tells its two items apart.
  for (const Item& item : items) {
    if (item.label == t) return item.value;
  }
  std::optional<int32_t> found;
  for (const Item& item : items) {
    if (SameIgnoringCase(item.label, t)) {
      if (found) return std::nullopt;  // ambiguous without the exact case
      found = item.value;
    }
  }
  return found;
}

int32_t ListItems::Lowest() const {
  if (isRange) return low;
  // Explicit values need not ascend or include 0, so the search starts from the first item:
  // "a=5,b=3" gives 3.
  int32_t lowest = items.empty() ? 0 : items.front().value;
  for (const Item& item : items) lowest = std::min(lowest, item.value);
  return lowest;
}

int32_t ListItems::Highest() const {
  if (isRange) return high;
  int32_t highest = items.empty() ? 0 : items.front().value;
  for (const Item& item : items) highest = std::max(highest, item.value);
  return highest;
}

std::string ListItems::LabelsText() const {
  if (isRange) return "the whole numbers " + std::to_string(low) + " to " + std::to_string(high);
  std::vector<std::string> labels;
  for (const Item& item : items) labels.push_back(item.label);
  return Join(labels);
}

}  // namespace modhost
