/*
 * Registers a subcommand whose parsed values land in the object's own fields, so the object must
 * stay in place between construction and Run. Run then loads the module, reads its description and
 * prints it as text or JSON.
 */
#include "DescribeCommand.h"

#include "DescriptionPrinter.h"
#include "Instance.h"
#include "ModuleLibrary.h"
#include "UsageError.h"

namespace modhost {

DescribeCommand::DescribeCommand(CLI::App& modhost)
    : command(modhost.add_subcommand("describe", "print the module's description and pin table")) {
  // Lets surplus arguments through parsing, so that Run can refuse them with its own message.
  command->allow_extras();
  command->add_option("MODULE", module, "the module library")->type_name("FILE.sep");
  command->add_flag("--json", json, "print the description as one JSON object");
  command->footer(
      "Prints the module info and a table of its pins (index, name, direction,\n"
      "datatype, default, extra text, flags); with --json, the same as a JSON\n"
      "object with a list \"pins\".");
}

int DescribeCommand::Run(std::ostream& out) {
  if (module.empty() || !command->remaining().empty()) throw UsageError("expected one module file");
  ModuleLibrary library(module);
  const ModuleDescription description = Instance::ReadDescription(library);
  if (json) {
    PrintDescriptionJson(description, out);
  } else {
    PrintDescription(description, out);
  }
  return 0;
}

}  // namespace modhost
