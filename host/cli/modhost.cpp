// modhost: loads a module library and drives it from the command line.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DescribeCommand.h"
#include "ModuleLibrary.h"
#include "TextParts.h"
#include "UsageError.h"
#if MODHOST_AUDIO
#include "RenderCommand.h"
#include "RenderStopped.h"
#include "RunCommand.h"
#endif

namespace {

constexpr int kUsageError = 2;
constexpr int kFailure = 1;
constexpr int kSignalBase = 128;  // exit status 128 + N: stopped by signal N

// A command refused for bad input: the message after what stdout already said.
int Refuse(const std::string& command, const std::string& why) {
  std::cout.flush();
  std::cerr << "modhost " << command << ": " << why << "\n";
  return kUsageError;
}

// The command that argv names, for messages: "render" in "modhost render ...".
std::string CommandOf(int argc, char** argv, const CLI::App& modhost) {
  for (const CLI::App* command : modhost.get_subcommands({})) {
    if (argc >= 2 && command->get_name() == argv[1]) return command->get_name();
  }
  return "";
}

// The help in modhost's words: "usage:", and each command listed with the
// file it takes ("render FILE.sep").
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { label("Usage", "usage"); }
  std::string make_subcommand(const CLI::App* command) const override {
    std::string name = command->get_name();
    for (const CLI::Option* o :
         command->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
      name += " " + o->get_type_name();
    }
    std::ostringstream out;
    CLI::detail::format_help(out, name, command->get_description(), column_width_);
    return out.str();
  }
};

#if !MODHOST_AUDIO
// render and run in a build without sound files: they take any arguments
// and refuse.
void AddRefusingCommand(CLI::App& modhost, const std::string& name, const std::string& what) {
  CLI::App* command = modhost.add_subcommand(name, what + " (needs the native build)");
  command->allow_extras();
  command->set_help_flag();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Loads a module library (.sep) and drives it as the host does.", "modhost");
  app.formatter(std::make_shared<HelpFormatter>());
  app.require_subcommand(0, 1);
  app.allow_extras();
  modhost::DescribeCommand describe(app);
#if MODHOST_AUDIO
  modhost::RenderCommand render(app);
  modhost::RunCommand run(app);
#else
  AddRefusingCommand(app, "render", "run one instance over an input file, write its outputs");
  AddRefusingCommand(app, "run", "run a scenario of instances, signals and timed changes");
#endif
  app.set_version_flag("--version", std::string("modhost ") + MODHOST_VERSION,
                       "print modhost's version and exit");
  app.footer("Run 'modhost COMMAND --help' for a command's options.");
  if (argc < 2) {
    std::cerr << app.help();
    return kUsageError;
  }
  if (std::string(argv[1]) == "help") {
    std::cout << app.help();
    return 0;
  }

  const std::string command = CommandOf(argc, argv, app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ArgumentMismatch& e) {
    // "--block: 1 required INT missing": the option is named before the colon.
    const std::string what = e.what();
    return Refuse(command, "option " + what.substr(0, what.find(':')) + " needs a value");
  } catch (const CLI::ParseError& e) {
    return Refuse(command, e.what());
  } catch (const modhost::UsageError& e) {
    return Refuse(command, e.what());
  }
  if (command.empty()) {
    std::vector<std::string> commands = {"help"};
    for (const CLI::App* c : app.get_subcommands({})) commands.push_back(c->get_name());
    std::cerr << "modhost: unknown command '" << argv[1] << "'" << modhost::DidYouMean(argv[1], commands)
              << "\n"
              << app.help();
    return kUsageError;
  }

  // Bad input of any kind is one message and status 2.
  try {
    if (describe.Chosen()) return describe.Run(std::cout);
#if MODHOST_AUDIO
    if (render.Chosen()) return render.Run(std::cout);
    return run.Run(std::cout);
#else
    return Refuse(command,
                  "this build has no sound-file support (libsndfile was not found when it was "
                  "built); use the native build");
#endif
  } catch (const modhost::UsageError& e) {
    return Refuse(command, e.what());
#if MODHOST_AUDIO
  } catch (const modhost::RenderStopped& e) {
    // The shell's status for a program ended by the signal.
    std::cout.flush();
    std::cerr << "modhost " << command << ": stopped by signal " << e.Signal()
              << "; the unfinished output files are removed\n";
    return kSignalBase + e.Signal();
#endif
  } catch (const modhost::LoadError& e) {
    return Refuse(command, e.what());
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "modhost " << command << ": " << e.what() << "\n";
    return kFailure;
  }
}
