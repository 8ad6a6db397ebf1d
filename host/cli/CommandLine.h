// What modhost's commands share: in reading their command line with CLI11,
// number ranges refused with modhost's own messages and the arguments CLI11
// leaves over turned into one refusal; and running the render they planned.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

#include "Pictures.h"

namespace modhost {

struct Scenario;

// A number from `low` to `high` for `option`; anything else is refused with
// UsageError ("option --rate takes a number from 1000 to 768000, not '5'").
CLI::Validator NumberFrom(const std::string& option, double low, double high);
CLI::Validator WholeNumberFrom(const std::string& option, int low, int high);
// Throws UsageError for the first argument `command` left over: an option
// it does not know, or one plain argument more than the one `what` it takes.
void RefuseLeftovers(const CLI::App& command, const std::string& what);

// Adds --no-pictures and the spectrogram's options, read into `pictures`.
void AddPictureOptions(CLI::App& command, PictureOptions& pictures);
// Runs `scenario` with the progress bar (where `progress` allows it) and
// the pictures `pictures` asks for, reporting to `report`.
void RenderScenario(const Scenario& scenario, const PictureOptions& pictures, bool progress,
                    std::ostream& report);

}  // namespace modhost
