// modhost: loads a module library and drives it from the command line.
#include <cstring>
#include <iostream>
#include <string>

#include "Describe.h"
#include "Instance.h"
#include "ModuleLibrary.h"

namespace {

// The exit status for a wrong command line and also for a module that cannot be loaded.
constexpr int kUsageError = 2;

// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake.
void PrintUsage(std::ostream& out) {
  out << "usage: modhost <command> [options]\n"
         "\n"
         "commands:\n"
         "  describe FILE.sep   print the module's description and pin table\n"
         "\n"
         "Run 'modhost <command> --help' for a command's options.\n";
}

// Takes only the arguments after the command's name, so argv[0] is the module file or a help flag.
int Describe(int argc, char** argv) {
  // The count is tested first, since argv[0] may be null when no argument follows.
  if (argc >= 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
    std::cout << "usage: modhost describe FILE.sep\n"
                 "Prints the module info and a table of its pins (index, name, direction,\n"
                 "datatype, default, extra text, flags).\n";
    return 0;
  }
  if (argc != 1) {
    std::cerr << "modhost describe: expected one module file\n";
    return kUsageError;
  }
  // A LoadError from loading or describing ends here as a message and a status.
  try {
    modhost::ModuleLibrary library(argv[0]);
    modhost::PrintDescription(modhost::Instance::Describe(library), std::cout);
  } catch (const modhost::LoadError& e) {
    std::cerr << "modhost describe: " << e.what() << "\n";
    return kUsageError;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(std::cerr);
    return kUsageError;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(std::cout);
    return 0;
  }
  // For "modhost describe a.sep", argc is 3 and Describe sees one argument, "a.sep".
  if (command == "describe") return Describe(argc - 2, argv + 2);
  std::cerr << "modhost: unknown command '" << command << "'\n";
  PrintUsage(std::cerr);
  return kUsageError;
}
