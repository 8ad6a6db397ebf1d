// Reads a scenario file (JSON, comments allowed) into a Scenario, checking
// every module, pin, value and file; a fault is a UsageError that names the
// file and line. The format is described in examples/README.md.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "JsonSource.h"
#include "Scenario.h"
#include "Warnings.h"

namespace modhost {

struct ScenarioPaths {
  std::string scenarioDir = ".";  // what input files resolve against
  std::string modulesDir = ".";   // what module files resolve against
  std::string outDir = ".";       // what written files and the folder resolve against
};

// What `modhost run` puts in place of the file's own values.
struct ScenarioOverrides {
  std::optional<double> rate;     // Hz, for "rate"
  std::optional<double> seconds;  // for "seconds"; the changes after the end are left out
};

class ScenarioParser {
 public:
  // `file` "-" reads standard input. Values out of a pin's range and the
  // like go to `warningsTo` (none: not shown).
  ScenarioParser(std::string file, ScenarioPaths folders, ScenarioOverrides given = {},
                 Warnings* warningsTo = nullptr);
  ~ScenarioParser();
  Scenario ParseFile();
  Scenario Parse(const std::string& text);

 private:
  using Json = nlohmann::ordered_json;

  [[noreturn]] void Fail(const std::string& pointer, const std::string& message) const;
  void Warn(const std::string& pointer, const std::string& message) const;
  // A value of the wrong type: names its key, what was expected and what it got.
  [[noreturn]] void FailType(const Json& j, const std::string& pointer, const std::string& expected) const;
  void CheckKeys(const Json& j, const std::string& pointer, const std::vector<std::string>& keys) const;
  double Number(const Json& j, const std::string& pointer) const;
  std::string Text(const Json& j, const std::string& pointer) const;
  double Seconds(const Json& j, const std::string& pointer) const;
  uint32_t Frame(const Json& j, const std::string& pointer) const;
  float Level(const Json& j, const std::string& pointer) const;
  std::string ValueText(const Json& j, const std::string& pointer) const;

  void ReadSignals(const Json& j, const std::string& pointer);
  SignalSegment ReadSegment(const Json& j, const std::string& pointer) const;
  void ReadInstances(const Json& j, const std::string& pointer);
  void ReadChanges(const Json& j, const std::string& pointer);
  void ReadOutputs(const Json& j, const std::string& pointer);
  std::vector<PinSetting> ReadSettings(const InstancePlan& plan, const Json& j,
                                       const std::string& pointer) const;
  SourceRef ReadSource(const Json& j, const std::string& pointer, int32_t before) const;
  // The index of the instance with this name; fails at `pointer` when none has it.
  int32_t InstanceIndex(const std::string& name, const std::string& pointer) const;
  std::string Resolve(const std::string& dir, const std::string& path) const;
  struct LoadedModule {
    std::shared_ptr<ModuleLibrary> library;
    ModuleDescription description;
  };
  // The module file loaded and described once, however many instances use it.
  const LoadedModule& Load(const std::string& path, const std::string& pointer);

  std::string fileName;
  ScenarioPaths paths;
  ScenarioOverrides overrides;
  Warnings* warnings;
  std::unique_ptr<JsonSource> source;
  std::map<std::string, LoadedModule> modules;  // by canonical path
  Scenario scenario;
};

}  // namespace modhost
