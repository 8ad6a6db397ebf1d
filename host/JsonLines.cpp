/*
 * Scans a JSON text once, at construction, and notes the line on which each value starts, keyed by
 * its pointer. Value recurses through objects and arrays, SkipBlank moves between tokens and
 * counts newlines, and String reads keys and text; they share one read position. Line then answers
 * from the finished map alone.
 */
#include "JsonLines.h"

namespace modhost {

JsonLines::JsonLines(const std::string& text) : text_(text) {
  SkipBlank();
  if (pos_ < text_.size()) Value("");
}

// A single pass over the key, so the ~ of an inserted ~1 is not escaped again: a/b~c becomes
// a~1b~0c.
std::string JsonLines::Escape(const std::string& key) {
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

int JsonLines::LineOfOffset(const std::string& text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

int JsonLines::Line(const std::string& pointer) const {
  std::string p = pointer;
  for (;;) {
    auto it = lines_.find(p);
    if (it != lines_.end()) return it->second;
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return 1;
    p.resize(slash);
  }
}

void JsonLines::SkipBlank() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      pos_ += 2;
      while (pos_ + 1 < text_.size() && !(text_[pos_] == '*' && text_[pos_ + 1] == '/')) {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
      }
      pos_ += 2;
    } else {
      return;
    }
  }
}

std::string JsonLines::String() {
  std::string s;
  ++pos_;  // the opening quote
  while (pos_ < text_.size() && text_[pos_] != '"') {
    if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) {
      ++pos_;
      const char e = text_[pos_];
      // Keys with escapes other than these are rare; they keep the escape.
      s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    } else {
      s += text_[pos_];
    }
    ++pos_;
  }
  ++pos_;  // the closing quote
  return s;
}

void JsonLines::Value(const std::string& pointer) {
  // Recorded before descending, while the line is still that of the value's first character; a
  // repeated key keeps its last line.
  lines_[pointer] = line_;
  if (pos_ >= text_.size()) return;
  const char c = text_[pos_];
  if (c == '{' || c == '[') {
    const bool object = c == '{';
    const char close = object ? '}' : ']';
    ++pos_;
    int index = 0;
    for (;;) {
      SkipBlank();
      if (pos_ >= text_.size()) return;
      if (text_[pos_] == close) {
        ++pos_;
        return;
      }
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      std::string child;
      if (object) {
        if (text_[pos_] != '"') return;
        child = pointer + "/" + Escape(String());
        SkipBlank();
        if (pos_ < text_.size() && text_[pos_] == ':') ++pos_;
        SkipBlank();
      } else {
        child = pointer + "/" + std::to_string(index++);
      }
      Value(child);
    }
  }
  if (c == '"') {
    String();
    return;
  }
  // A number or literal ends before its delimiter, which is left for the enclosing loop to read.
  while (pos_ < text_.size()) {
    const char d = text_[pos_];
    if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\r' || d == '\n' ||
        d == '/') {
      return;
    }
    ++pos_;
  }
}

}  // namespace modhost
