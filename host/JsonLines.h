// Where each value of a JSON text begins, by JSON pointer ("/changes/3/set"),
// so that messages about a scenario can name the line.
#pragma once

#include <map>
#include <string>

namespace modhost {

class JsonLines {
 public:
  // The text must be well-formed JSON (comments allowed).
  explicit JsonLines(const std::string& text);
  // The 1-based line of the value at `pointer`, or of the nearest enclosing
  // value that is known.
  int Line(const std::string& pointer) const;
  // A key as a pointer component (RFC 6901: "~" as "~0", "/" as "~1").
  static std::string Escape(const std::string& key);
  static int LineOfOffset(const std::string& text, size_t offset);

 private:
  std::map<std::string, int> lines_;
};

}  // namespace modhost
