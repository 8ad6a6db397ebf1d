/*
 * Writes one module description to a stream, either as aligned text or as a JSON object. Both
 * forms walk the same pins in order and share the direction and datatype names; the JSON form
 * passes its texts through Quoted, so that quotes, line breaks and control bytes do not break the
 * syntax.
 */
#include "DescriptionPrinter.h"

#include <cstdio>
#include <iomanip>
#include <string>

namespace modhost {

void PrintDescription(const ModuleDescription& d, std::ostream& out) {
  out << "Name:      " << d.name << "\n"
      << "Unique id: " << d.uniqueId << "\n"
      << "Flags:     " << d.flags << "\n"
      << "About:\n";
  size_t start = 0;
  while (start < d.about.size()) {
    // A final newline adds no empty line, since start then equals the size; an empty line in the
    // middle is kept.
    size_t end = d.about.find('\n', start);
    if (end == std::string::npos) end = d.about.size();
    out << "  " << d.about.substr(start, end - start) << "\n";
    start = end + 1;
  }
  // std::left persists on the stream and so covers the rows below, but setw holds for one
  // insertion, so each column sets its own. Longer text is not cut and pushes the rest of its row
  // to the right.
  out << "\nPins:\n"
      << std::left << std::setw(4) << "#" << std::setw(24) << "name" << std::setw(11) << "direction"
      << std::setw(7) << "type" << std::setw(12) << "default" << std::setw(38) << "extra"
      << "flags\n";
  for (const PinDescription& p : d.pins) {
    out << std::setw(4) << p.index << std::setw(24) << p.name << std::setw(11) << DirectionName(p.direction)
        << std::setw(7) << DatatypeName(p.datatype) << std::setw(12) << p.defaultValue << std::setw(38)
        << p.extraText << p.flags << "\n";
  }
}

namespace {

// A JSON string. The modules' texts are ASCII; any other byte is taken as
// Latin-1, so that the output is UTF-8 whatever the module wrote.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed, and a byte such as 0xE9 would then be negative and pass the test
    // for values below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", u);
      out += escape;
    } else if (u >= 0x80) {
      // For example, 0xE9 becomes the two bytes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

void PrintDescriptionJson(const ModuleDescription& d, std::ostream& out) {
  out << "{\n  \"name\": " << Quoted(d.name) << ",\n  \"uniqueId\": " << Quoted(d.uniqueId)
      << ",\n  \"flags\": " << d.flags << ",\n  \"about\": " << Quoted(d.about) << ",\n  \"pins\": [";
  for (size_t i = 0; i < d.pins.size(); ++i) {
    const PinDescription& p = d.pins[i];
    out << (i == 0 ? "\n" : ",\n") << "    {\"index\": " << p.index << ", \"name\": " << Quoted(p.name)
        << ", \"direction\": " << Quoted(DirectionName(p.direction))
        << ", \"datatype\": " << Quoted(DatatypeName(p.datatype))
        << ", \"default\": " << Quoted(p.defaultValue) << ", \"extra\": " << Quoted(p.extraText)
        << ", \"flags\": " << p.flags << "}";
  }
  out << "\n  ]\n}\n";
}

}  // namespace modhost
