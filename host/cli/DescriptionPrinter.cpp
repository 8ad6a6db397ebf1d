#include "DescriptionPrinter.h"

#include <iomanip>

namespace modhost {

void PrintDescription(const ModuleDescription& d, std::ostream& out) {
  out << "Name:      " << d.name << "\n"
      << "Unique id: " << d.uniqueId << "\n"
      << "Flags:     " << d.flags << "\n"
      << "About:\n";
  size_t start = 0;
  while (start < d.about.size()) {
    size_t end = d.about.find('\n', start);
    if (end == std::string::npos) end = d.about.size();
    out << "  " << d.about.substr(start, end - start) << "\n";
    start = end + 1;
  }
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

}  // namespace modhost
