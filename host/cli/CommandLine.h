// What modhost's commands share: in reading their command line with CLI11,
// number ranges refused with modhost's own messages and the arguments CLI11
// leaves over turned into one refusal; the flags of the commands that
// render; and running the render they planned.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

#include "Pictures.h"

namespace modhost {

struct Scenario;
class Warnings;

// A number from `low` to `high` for `option`; anything else is refused with
// UsageError ("option --rate takes a number from 1000 to 768000, not '5'").
CLI::Validator NumberFrom(const std::string& option, double low, double high);
CLI::Validator WholeNumberFrom(const std::string& option, int low, int high);
// Throws UsageError for the first argument `command` left over: an option
// it does not know, or one plain argument more than the one `what` it takes.
void RefuseLeftovers(const CLI::App& command, const std::string& what);

// The flags of `render` and `run`, with the pictures' options.
struct RenderChoices {
  PictureOptions pictures;  // its `draw` cleared by --no-pictures
  bool noProgress = false;
  bool quiet = false;   // no progress bar, report or warnings; errors still
  bool strict = false;  // every warning fails the run
  void AddTo(CLI::App& command);
};

// Runs `scenario` with the progress bar (unless the choices or a pipe rule
// it out) and the pictures (unless the choices or `pictures` rule them
// out), reporting to `report` (none: quiet) and warning through
// `warnings`. Ctrl-C and SIGTERM stop it, removing the unfinished files
// (RenderStopped).
void RenderScenario(const Scenario& scenario, const RenderChoices& choices, bool pictures, Warnings& warnings,
                    std::ostream* report);

}  // namespace modhost
