#include "JsonSource.h"

#include <algorithm>
#include <iterator>

namespace modhost {

namespace {

using Json = JsonSource::Json;

// The text's characters as the parser reads them, one at a time, noting
// how far it has read: at each value it reports, the parser has read the
// value's first character ("{", "[") or its last (a string's closing quote),
// or one past a number; none of these holds a line break.
class CountingReader {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingReader(const char* start, const char** readTo) : at(start), reached(readTo) {}
  const char& operator*() const { return *at; }
  CountingReader& operator++() {
    *reached = ++at;
    return *this;
  }
  CountingReader operator++(int) {
    CountingReader before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingReader& other) const { return at == other.at; }

 private:
  const char* at;
  const char** reached;
};

// nlohmann's SAX events built into a document, with the line of each value.
class Builder {
 public:
  Builder(const std::string& source, const char*& readTo, Json& document, std::vector<int32_t>& valueLines,
          std::map<std::pair<int32_t, std::string>, int32_t>& valueChildren)
      : text(source), reached(readTo), root(document), lines(valueLines), children(valueChildren) {}

  bool null() { return Place(Json(nullptr)); }
  bool boolean(bool v) { return Place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Place(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return Place(Json(v)); }
  bool string(Json::string_t& v) { return Place(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return Refuse("binary values are not JSON"); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& key) {
    const auto earlier = children.find({open.back().node, JsonSource::Escape(key)});
    if (earlier != children.end()) {
      return Refuse("the key '" + key + "' is given twice (first on line " +
                    std::to_string(lines[static_cast<size_t>(earlier->second)]) + ")");
    }
    pendingKey = std::move(key);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    // The library's message starts with its own tag; keep what follows it.
    std::string what = e.what();
    const size_t tag = what.find("] ");
    if (tag != std::string::npos) what = what.substr(tag + 2);
    faultLine = LineBefore(position);
    fault = "malformed JSON: " + what;
    return false;
  }

  bool Failed() const { return !fault.empty(); }
  int FaultLine() const { return faultLine; }
  const std::string& FaultMessage() const { return fault; }

 private:
  struct Container {
    Json* json;
    int32_t node;
    int32_t items = 0;  // of a list: the children so far
  };

  // The line of the character before `offset` (the last one read).
  int LineBefore(size_t offset) {
    const size_t end = std::min(offset > 0 ? offset - 1 : 0, text.size());
    for (; counted < end; ++counted) {
      if (text[counted] == '\n') ++line;
    }
    return line;
  }

  // The value just read goes into the open object or list, its line noted.
  Json* Insert(Json&& value) {
    const int32_t node = static_cast<int32_t>(lines.size());
    lines.push_back(LineBefore(static_cast<size_t>(reached - text.data())));
    if (open.empty()) {
      root = std::move(value);
      return &root;
    }
    Container& parent = open.back();
    if (parent.json->is_array()) {
      children[{parent.node, std::to_string(parent.items++)}] = node;
      parent.json->push_back(std::move(value));
      return &parent.json->back();
    }
    children[{parent.node, JsonSource::Escape(pendingKey)}] = node;
    return &((*parent.json)[pendingKey] = std::move(value));
  }

  bool Place(Json&& value) {
    Insert(std::move(value));
    return true;
  }

  bool Open(Json&& container) {
    if (open.size() >= static_cast<size_t>(JsonSource::kMaxDepth)) {
      return Refuse("nested more than " + std::to_string(JsonSource::kMaxDepth) +
                    " levels deep; a scenario needs a handful");
    }
    Json* json = Insert(std::move(container));
    open.push_back({json, static_cast<int32_t>(lines.size()) - 1});
    return true;
  }

  bool Close() {
    open.pop_back();
    return true;
  }

  bool Refuse(const std::string& message) {
    faultLine = LineBefore(static_cast<size_t>(reached - text.data()));
    fault = message;
    return false;
  }

  const std::string& text;
  const char*& reached;
  Json& root;
  std::vector<int32_t>& lines;
  std::map<std::pair<int32_t, std::string>, int32_t>& children;
  std::vector<Container> open;
  std::string pendingKey;  // the key of the object member being read
  size_t counted = 0;      // the characters before this are counted into line
  int line = 1;
  int faultLine = 1;
  std::string fault;
};

}  // namespace

JsonSource::JsonSource(const std::string& text) {
  const char* reached = text.data();
  Builder builder(text, reached, root, lines, children);
  const CountingReader first(text.data(), &reached);
  const CountingReader last(text.data() + text.size(), &reached);
  const bool read = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, true);
  if (!read || builder.Failed()) {
    // A document refused half-way is freed here, within the depth limit.
    throw Fault(builder.FaultLine(), builder.Failed() ? builder.FaultMessage() : "malformed JSON");
  }
}

std::string JsonSource::Escape(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

int JsonSource::Line(const std::string& pointer) const {
  if (lines.empty()) return 1;
  int32_t node = 0;
  size_t at = 0;
  while (at < pointer.size() && pointer[at] == '/') {
    const size_t next = std::min(pointer.find('/', at + 1), pointer.size());
    const auto child = children.find({node, pointer.substr(at + 1, next - at - 1)});
    if (child == children.end()) break;
    node = child->second;
    at = next;
  }
  return lines[static_cast<size_t>(node)];
}

}  // namespace modhost
