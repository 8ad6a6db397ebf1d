#include "CommandLine.h"

#include <cmath>

#include "ProgressBar.h"
#include "ScenarioRunner.h"
#include "TextFormat.h"
#include "TextParts.h"
#include "UsageError.h"

namespace modhost {

namespace {

// CLI11 converts the text a check leaves; the number read is handed on in
// full precision so that CLI11 reads exactly it.
std::string Exact(double v) { return Format("%.17g", v); }

}  // namespace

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
    if (arg.size() > 1 && arg[0] == '-') {
      if (arg.rfind("--", 0) == 0) arg = arg.substr(0, arg.find('='));
      throw UsageError("unknown option '" + arg + "' (see modhost " + command.get_name() + " --help)");
    }
    throw UsageError("expected one " + what + ", got also '" + arg + "'");
  }
}

void AddPictureOptions(CLI::App& command, PictureOptions& pictures) {
  command.add_flag_callback(
      "--no-pictures", [&pictures] { pictures.draw = false; }, "write no PNG pictures");
  SpectrogramOptions& s = pictures.spectrogram;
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

void RenderScenario(const Scenario& scenario, const PictureOptions& pictures, bool progress,
                    std::ostream& report) {
  ScenarioRunner::Options options;
  options.pictures = pictures;
  ProgressBar bar(scenario.frames, scenario.rate, progress);
  options.progress = &bar;
  ScenarioRunner runner(scenario, options, report);
  runner.Run();
}

}  // namespace modhost
