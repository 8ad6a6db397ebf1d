// Plain text pieces for what users write: blanks trimmed, a list cut at its
// separators, names joined for messages, decimal numbers read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace modhost {

// The text without the blanks around it, as labels and values are compared.
std::string Trim(const std::string& s);
// The parts between the separators, as they are: "a,,b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& s, char separator);
// The items with `separator` before each one that follows some text already
// joined: {"Off", "On"} gives "Off, On".
std::string Join(const std::vector<std::string>& items, const std::string& separator = ", ");
// A finite decimal number and nothing else around it but blanks ("2.5",
// " -1e3 "); no hexadecimal, "inf" or "nan".
std::optional<double> DecimalNumber(const std::string& text);
// " (did you mean 'Grain Size (ms)'?)" for the one of `names` nearest to
// `word` (fewest letters changed, case aside), when it is near enough to be
// a slip of the keyboard; otherwise "".
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

}  // namespace modhost
