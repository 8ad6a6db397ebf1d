/*
 * Builds the option handling the commands share and starts their renders. The validators check and
 * rewrite an option's text while CLI11 parses; RefuseLeftovers inspects what parsing set aside, so
 * it runs afterwards. RenderChoices::AddTo ties flags to its own fields, and RenderScenario later
 * turns those fields into runner options, a progress bar and a report stream.
 */
#include "CommandLine.h"

#include <cmath>
#include <ostream>
#include <vector>

#include "ProgressBar.h"
#include "ScenarioRunner.h"
#include "StopSignals.h"
#include "TextFormat.h"
#include "TextParts.h"
#include "UsageError.h"

namespace modhost {

namespace {

// CLI11 converts the text a check leaves; the number read is handed on in
// full precision so that CLI11 reads exactly it.
std::string Exact(double v) { return Format("%.17g", v); }

}  // namespace

// The lambda copies its captures, since the validator outlives this call. A bad number throws
// instead of returning an error text to CLI11, and an empty return accepts the value.
CLI::Validator NumberFrom(const std::string& option, double low, double high) {
  const std::string takes = Format("a number from %g to %g", low, high);
  return CLI::Validator(
      [=](std::string& text) {
        const auto n = DecimalNumber(text);
        if (!n || *n < low || *n > high) {
          throw UsageError("option " + option + " takes " + takes + ", not '" + text + "'");
        }
        text = Exact(*n);
        return std::string();
      },
      Format("%g to %g", low, high));
}

CLI::Validator WholeNumberFrom(const std::string& option, int low, int high) {
  return CLI::Validator(
      [=](std::string& text) {
        const auto n = DecimalNumber(text);
        // The range is tested before the cast to int below, so the cast cannot overflow; 48.0
        // passes and is rewritten as 48.
        if (!n || *n != std::floor(*n) || *n < low || *n > high) {
          throw UsageError("option " + option + " takes a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ", not '" + text + "'");
        }
        text = std::to_string(static_cast<int>(*n));
        return std::string();
      },
      Format("%d to %d", low, high));
}

void RefuseLeftovers(const CLI::App& command, const std::string& what) {
  for (std::string arg : command.remaining()) {
    // A lone - counts as a plain argument, while -5 counts as an option.
    if (arg.size() > 1 && arg[0] == '-') {
      // --rat=5 is cut to --rat, so that the value does not spoil the match against the long
      // names.
      if (arg.rfind("--", 0) == 0) arg = arg.substr(0, arg.find('='));
      std::vector<std::string> names;
      for (const CLI::Option* o : command.get_options()) {
        for (const std::string& name : o->get_lnames()) names.push_back("--" + name);
      }
      throw UsageError("unknown option '" + arg + "'" + DidYouMean(arg, names) + " (see modhost " +
                       command.get_name() + " --help)");
    }
    throw UsageError("expected one " + what + ", got also '" + arg + "'");
  }
}

// CLI11 keeps the this pointer and references to the fields, so the object must stay in place
// until parsing is done.
void RenderChoices::AddTo(CLI::App& command) {
  command.add_flag_callback(
      "--no-pictures", [this] { pictures.draw = false; }, "write no PNG pictures");
  command.add_flag("--no-progress", noProgress, "show no progress bar");
  command.add_flag("-q,--quiet", quiet, "print nothing but errors: no progress bar, report or warnings");
  command.add_flag("--strict", strict,
                   "make every warning an error (a value out of a pin's range, a\n"
                   "sample file the module cannot load, a silent render)");
  SpectrogramOptions& s = pictures.spectrogram;
  // The default shown in the help is the one the field holds at this moment, before parsing.
  command
      .add_option("--spectrogram-db", s.rangeDb,
                  "the spectrogram's range: its darkest colour lies DB\nbelow 0 dBFS")
      ->type_name("DB")
      ->check(NumberFrom("--spectrogram-db", 10.0, 200.0))
      ->capture_default_str();
  command
      .add_option("--spectrogram-hz", s.highestHz,
                  "the spectrogram's highest frequency (default: half\nthe rate)")
      ->type_name("HZ")
      ->check(NumberFrom("--spectrogram-hz", 10.0, 384000.0));
  command
      .add_option("--spectrogram-low-hz", s.lowestHz,
                  "its lowest frequency (default: 0, on a log axis 20 Hz)")
      ->type_name("HZ")
      ->check(NumberFrom("--spectrogram-low-hz", 0.0, 384000.0));
  command.add_flag("--spectrogram-log", s.logFrequency,
                   "a logarithmic frequency axis, octaves evenly spaced\n(for notes)");
}

void RenderScenario(const Scenario& scenario, const RenderChoices& choices, bool pictures, Warnings& warnings,
                    std::ostream* report) {
  ScenarioRunner::Options options;
  options.pictures = choices.pictures;
  // Both the caller and the flags must allow pictures; either one can turn them off.
  options.pictures.draw = pictures && choices.pictures.draw;
  ProgressBar bar(scenario.frames, scenario.rate, !choices.noProgress && !choices.quiet);
  options.progress = &bar;
  options.warnings = &warnings;
  // Declared before the runner and kept to the end of the function, so it exists for the whole of
  // Run.
  const StopSignals signals;
  options.stop = StopSignals::Flag();
  std::ostream unheard(nullptr);  // --quiet: the report goes nowhere
  ScenarioRunner runner(scenario, options, report != nullptr ? *report : unheard);
  runner.Run();
}

}  // namespace modhost
