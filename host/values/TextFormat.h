// printf-style formatting into a string of any length, for the text reports
// ("peak 0.805 (-1.9 dBFS)").
#pragma once

#include <string>

namespace modhost {

std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace modhost
