// A JSON text (comments allowed) read once by nlohmann's parser, with the
// line each value begins on, by JSON pointer ("/changes/3/set"), so that
// messages about a scenario can name the line. The lines come from the
// parser's own reading of the text (how far it had read at each value), so
// what counts as a comment, a string or a bracket is decided in one place.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace modhost {

class JsonSource {
 public:
  using Json = nlohmann::ordered_json;

  // A text that is not JSON, nests too deep or repeats a key: the message
  // and the 1-based line where the reading stopped.
  class Fault : public std::runtime_error {
   public:
    Fault(int atLine, const std::string& message) : std::runtime_error(message), line(atLine) {}
    int Line() const { return line; }

   private:
    int line;
  };

  // Throws Fault.
  explicit JsonSource(const std::string& text);
  const Json& Root() const { return root; }
  // The 1-based line of the value at `pointer`, or of the nearest enclosing
  // value that is known.
  int Line(const std::string& pointer) const;
  // A key as a pointer component (RFC 6901: "~" as "~0", "/" as "~1").
  static std::string Escape(const std::string& key);

  // The deepest nesting of objects and lists taken; a scenario needs a
  // handful, and the values are freed recursively.
  static constexpr int kMaxDepth = 100;

 private:
  Json root;
  // Value 0 is the root; a value's children by (its index, the child's
  // pointer component). Keys are kept once, so the memory grows with the
  // text, not with its depth times its length.
  std::vector<int32_t> lines;
  std::map<std::pair<int32_t, std::string>, int32_t> children;
};

}  // namespace modhost
