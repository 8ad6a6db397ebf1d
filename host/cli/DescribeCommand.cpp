#include "DescribeCommand.h"

#include "DescriptionPrinter.h"
#include "Instance.h"
#include "ModuleLibrary.h"
#include "UsageError.h"

namespace modhost {

DescribeCommand::DescribeCommand(CLI::App& modhost)
    : command_(modhost.add_subcommand("describe", "print the module's description and pin table")) {
  command_->allow_extras();
  command_->add_option("MODULE", module_, "the module library")->type_name("FILE.sep");
  command_->add_flag("--json", json_, "print the description as one JSON object");
  command_->footer(
      "Prints the module info and a table of its pins (index, name, direction,\n"
      "datatype, default, extra text, flags); with --json, the same as a JSON\n"
      "object with a list \"pins\".");
}

int DescribeCommand::Run(std::ostream& out) {
  if (module_.empty() || !command_->remaining().empty()) throw UsageError("expected one module file");
  ModuleLibrary library(module_);
  const ModuleDescription description = Instance::ReadDescription(library);
  if (json_) {
    PrintDescriptionJson(description, out);
  } else {
    PrintDescription(description, out);
  }
  return 0;
}

}  // namespace modhost
