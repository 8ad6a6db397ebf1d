/*
 * Walks a JSON text once with a small recursive scanner and maps the pointer of each value to the
 * line it begins on. The constructor fills the map and Line answers from it, so the text need not
 * outlive the constructor. The scanner spells object keys through Escape, and a caller must do the
 * same to find them. TooDeep and LineOfOffset work on the raw text without an object, so nesting
 * can be tested before anything recursive reads it.
 */
#include "JsonSourceLines.h"

namespace modhost {

namespace {

// One pass over the text that notes the line where each value begins.
struct Scanner {
  const std::string& text;
  std::map<std::string, int>& lines;
  size_t pos = 0;
  int line = 1;

  void SkipBlank() {
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '\n') {
        ++line;
        ++pos;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos;
      } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
        while (pos < text.size() && text[pos] != '\n') ++pos;
      } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
        pos += 2;
        while (pos + 1 < text.size() && !(text[pos] == '*' && text[pos + 1] == '/')) {
          if (text[pos] == '\n') ++line;
          ++pos;
        }
        pos += 2;
      } else {
        return;
      }
    }
  }

  std::string String() {
    std::string s;
    ++pos;  // the opening quote
    while (pos < text.size() && text[pos] != '"') {
      if (text[pos] == '\\' && pos + 1 < text.size()) {
        ++pos;
        const char e = text[pos];
        // Keys with escapes other than these are rare; they keep the escape.
        s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        s += text[pos];
      }
      ++pos;
    }
    ++pos;  // the closing quote
    return s;
  }

  // Maps the value at pos, then its children; depth counts the containers around it. Blanks and
  // comments must be skipped beforehand, or the line noted would be too early. A scalar ends at
  // the first separator, which is left for the caller.
  void Value(const std::string& pointer, int depth) {
    lines[pointer] = line;
    if (pos >= text.size()) return;
    const char c = text[pos];
    if (c == '{' || c == '[') {
      if (depth >= JsonSourceLines::kMaxDepth) {
        pos = text.size();  // too deep to follow: the rest stays unmapped
        return;
      }
      const bool object = c == '{';
      const char close = object ? '}' : ']';
      ++pos;
      int index = 0;
      for (;;) {
        SkipBlank();
        if (pos >= text.size()) return;
        if (text[pos] == close) {
          ++pos;
          return;
        }
        if (text[pos] == ',') {
          ++pos;
          continue;
        }
        std::string child;
        if (object) {
          if (text[pos] != '"') return;
          child = pointer + "/" + JsonSourceLines::Escape(String());
          SkipBlank();
          if (pos < text.size() && text[pos] == ':') ++pos;
          SkipBlank();
        } else {
          child = pointer + "/" + std::to_string(index++);
        }
        Value(child, depth + 1);
      }
    }
    if (c == '"') {
      String();
      return;
    }
    while (pos < text.size()) {
      const char d = text[pos];
      if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '/') {
        return;
      }
      ++pos;
    }
  }
};

}  // namespace

JsonSourceLines::JsonSourceLines(const std::string& text) {
  Scanner scanner{text, lines_};
  scanner.SkipBlank();
  if (scanner.pos < text.size()) scanner.Value("", 0);
}

// Uses a counter instead of recursion, so deep nesting costs it no stack. Brackets inside strings
// and comments do not count.
size_t JsonSourceLines::TooDeep(const std::string& text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) return std::string::npos;
      i = end + 1;
    } else if (c == '{' || c == '[') {
      // The outermost bracket is level 1, so the 101st open one is reported. Value draws the same
      // line, as its depth starts at 0.
      if (++depth > kMaxDepth) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return std::string::npos;
}

std::string JsonSourceLines::Escape(const std::string& key) {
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

int JsonSourceLines::LineOfOffset(const std::string& text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

int JsonSourceLines::Line(const std::string& pointer) const {
  std::string p = pointer;
  for (;;) {
    auto it = lines_.find(p);
    if (it != lines_.end()) return it->second;
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return 1;
    p.resize(slash);
  }
}

}  // namespace modhost
