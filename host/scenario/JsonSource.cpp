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

  CountingReader(const char* at, const char** reached) : at_(at), reached_(reached) {}
  const char& operator*() const { return *at_; }
  CountingReader& operator++() {
    *reached_ = ++at_;
    return *this;
  }
  CountingReader operator++(int) {
    CountingReader before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingReader& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** reached_;
};

// nlohmann's SAX events built into a document, with the line of each value.
class Builder {
 public:
  Builder(const std::string& text, const char*& reached, Json& root, std::vector<int32_t>& lines,
          std::map<std::pair<int32_t, std::string>, int32_t>& children)
      : text_(text), reached_(reached), root_(root), lines_(lines), children_(children) {}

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
    const auto earlier = children_.find({open_.back().node, JsonSource::Escape(key)});
    if (earlier != children_.end()) {
      return Refuse("the key '" + key + "' is given twice (first on line " +
                    std::to_string(lines_[static_cast<size_t>(earlier->second)]) + ")");
    }
    key_ = std::move(key);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    // The library's message starts with its own tag; keep what follows it.
    std::string what = e.what();
    const size_t tag = what.find("] ");
    if (tag != std::string::npos) what = what.substr(tag + 2);
    faultLine_ = LineBefore(position);
    fault_ = "malformed JSON: " + what;
    return false;
  }

  bool Failed() const { return !fault_.empty(); }
  int FaultLine() const { return faultLine_; }
  const std::string& FaultMessage() const { return fault_; }

 private:
  struct Container {
    Json* json;
    int32_t node;
    int32_t items = 0;  // of a list: the children so far
  };

  // The line of the character before `offset` (the last one read).
  int LineBefore(size_t offset) {
    const size_t end = std::min(offset > 0 ? offset - 1 : 0, text_.size());
    for (; counted_ < end; ++counted_) {
      if (text_[counted_] == '\n') ++line_;
    }
    return line_;
  }

  // The value just read goes into the open object or list, its line noted.
  Json* Insert(Json&& value) {
    const int32_t node = static_cast<int32_t>(lines_.size());
    lines_.push_back(LineBefore(static_cast<size_t>(reached_ - text_.data())));
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Container& parent = open_.back();
    if (parent.json->is_array()) {
      children_[{parent.node, std::to_string(parent.items++)}] = node;
      parent.json->push_back(std::move(value));
      return &parent.json->back();
    }
    children_[{parent.node, JsonSource::Escape(key_)}] = node;
    return &((*parent.json)[key_] = std::move(value));
  }

  bool Place(Json&& value) {
    Insert(std::move(value));
    return true;
  }

  bool Open(Json&& container) {
    if (open_.size() >= static_cast<size_t>(JsonSource::kMaxDepth)) {
      return Refuse("nested more than " + std::to_string(JsonSource::kMaxDepth) +
                    " levels deep; a scenario needs a handful");
    }
    Json* json = Insert(std::move(container));
    open_.push_back({json, static_cast<int32_t>(lines_.size()) - 1});
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  bool Refuse(const std::string& message) {
    faultLine_ = LineBefore(static_cast<size_t>(reached_ - text_.data()));
    fault_ = message;
    return false;
  }

  const std::string& text_;
  const char*& reached_;
  Json& root_;
  std::vector<int32_t>& lines_;
  std::map<std::pair<int32_t, std::string>, int32_t>& children_;
  std::vector<Container> open_;
  std::string key_;
  size_t counted_ = 0;  // the characters before this are counted into line_
  int line_ = 1;
  int faultLine_ = 1;
  std::string fault_;
};

}  // namespace

JsonSource::JsonSource(const std::string& text) {
  const char* reached = text.data();
  Builder builder(text, reached, root_, lines_, children_);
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
  if (lines_.empty()) return 1;
  int32_t node = 0;
  size_t at = 0;
  while (at < pointer.size() && pointer[at] == '/') {
    const size_t next = std::min(pointer.find('/', at + 1), pointer.size());
    const auto child = children_.find({node, pointer.substr(at + 1, next - at - 1)});
    if (child == children_.end()) break;
    node = child->second;
    at = next;
  }
  return lines_[static_cast<size_t>(node)];
}

}  // namespace modhost
