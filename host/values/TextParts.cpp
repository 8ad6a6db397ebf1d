/*
 * Cuts, joins and reads short user texts, and suggests the nearest known name for a mistyped one.
 * The functions keep no state; DecimalNumber trims its text with Trim, and DidYouMean ranks names
 * by EditDistance.
 */
#include "TextParts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace modhost {

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  // Text of blanks alone leaves b equal to e and gives "".
  return s.substr(b, e - b);
}

std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(separator, start);
    // The rest after the last separator is a part too, so "" gives one empty part and "a," ends
    // with one.
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string s;
  for (const std::string& item : items) {
    if (!s.empty()) s += separator;
    s += item;
  }
  return s;
}

std::optional<double> DecimalNumber(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it can't use, so "6V" leaves `end` at the V and is
  // refused.
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  // strtod also reads hexadecimal and "inf"/"nan"; users write decimals.
  for (char c : t) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
          c == 'E')) {
      return std::nullopt;
    }
  }
  return v;
}

namespace {

// The letters inserted, removed or changed to turn `a` into `b`, case aside.
size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough: row[j] is the distance from the letters of `a` read
  // so far to the first j letters of `b`.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Kept before it is overwritten, as the next column needs it as its diagonal.
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
  // A third of the letters, and at least two, may be wrong.
  const size_t allowed = std::max<size_t>(2, word.size() / 3);
  const std::string* best = nullptr;
  size_t bestDistance = allowed + 1;
  for (const std::string& name : names) {
    const size_t d = EditDistance(word, name);
    // Strictly less, so the first of equally near names wins. "sien" is 2 away from "sine", which
    // is just allowed.
    if (d < bestDistance) {
      bestDistance = d;
      best = &name;
    }
  }
  return best != nullptr ? " (did you mean '" + *best + "'?)" : "";
}

}  // namespace modhost
