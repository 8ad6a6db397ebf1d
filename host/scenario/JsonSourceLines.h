// Where each value of a JSON text begins, by JSON pointer ("/changes/3/set"),
// so that messages about a scenario can name the line.
#pragma once

#include <map>
#include <string>

namespace modhost {

class JsonSourceLines {
 public:
  // The text must be well-formed JSON (comments allowed); values nested
  // deeper than kMaxDepth, and those after them, are not mapped.
  explicit JsonSourceLines(const std::string& text);
  // The 1-based line of the value at `pointer`, or of the nearest enclosing
  // value that is known.
  int Line(const std::string& pointer) const;
  // A key as a pointer component (RFC 6901: "~" as "~0", "/" as "~1").
  static std::string Escape(const std::string& key);
  static int LineOfOffset(const std::string& text, size_t offset);

  // The deepest nesting of objects and lists read; the JSON reader recurses
  // once per level, so a deeper text is refused before it is read.
  static constexpr int kMaxDepth = 100;
  // The offset of the first bracket nested deeper than kMaxDepth (strings
  // and comments skipped), or std::string::npos.
  static size_t TooDeep(const std::string& text);

 private:
  std::map<std::string, int> lines_;
};

}  // namespace modhost
