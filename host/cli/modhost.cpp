// modhost: loads a module library and drives it from the command line.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "DescriptionPrinter.h"
#include "Instance.h"
#include "ModuleLibrary.h"
#if MODHOST_AUDIO
#include "RenderCommand.h"
#include "RunCommand.h"
#include "UsageError.h"
#endif

namespace {

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

void PrintUsage(std::ostream& out) {
  out << "usage: modhost <command> [options]\n"
         "\n"
         "commands:\n"
         "  describe FILE.sep   print the module's description and pin table\n"
         "  render FILE.sep     run one instance over an input file, write its outputs\n"
         "  run SCENARIO.json   run a scenario of instances, signals and timed changes\n"
         "\n"
         "Run 'modhost <command> --help' for a command's options.\n";
}

// A command refused for bad input: the message after what stdout already said.
int Refuse(const std::string& command, const char* why) {
  std::cout.flush();
  std::cerr << "modhost " << command << ": " << why << "\n";
  return kUsageError;
}

int DescribeCommand(int argc, char** argv) {
  if (argc >= 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
    std::cout << "usage: modhost describe FILE.sep\n"
                 "Prints the module info and a table of its pins (index, name, direction,\n"
                 "datatype, default, extra text, flags).\n";
    return 0;
  }
  if (argc != 1) return Refuse("describe", "expected one module file");
  try {
    modhost::ModuleLibrary library(argv[0]);
    modhost::PrintDescription(modhost::Instance::ReadDescription(library), std::cout);
  } catch (const modhost::LoadError& e) {
    return Refuse("describe", e.what());
  }
  return 0;
}

// render and run: bad input of any kind is one message and status 2.
int Audio(const std::string& command, int argc, char** argv) {
#if MODHOST_AUDIO
  try {
    if (command == "render") return modhost::RenderCommand::Run(argc, argv, std::cout);
    return modhost::RunCommand::Run(argc, argv, std::cout);
  } catch (const modhost::UsageError& e) {
    return Refuse(command, e.what());
  } catch (const modhost::LoadError& e) {
    return Refuse(command, e.what());
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "modhost " << command << ": " << e.what() << "\n";
    return kFailure;
  }
#else
  (void)argc;
  (void)argv;
  return Refuse(command,
                "this build has no sound-file support (libsndfile was not found when it was "
                "built); use the native build");
#endif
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
  if (command == "describe") return DescribeCommand(argc - 2, argv + 2);
  if (command == "render" || command == "run") return Audio(command, argc - 2, argv + 2);
  std::cerr << "modhost: unknown command '" << command << "'\n";
  PrintUsage(std::cerr);
  return kUsageError;
}
