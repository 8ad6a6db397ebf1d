// libFuzzer target for the scenario reader: any bytes as a scenario file.
// The reader may refuse them (UsageError) but nothing else; a text the JSON
// parser takes reads as the same document, and one it refuses is refused.
// The modules named are looked for in FUZZ_MODULES (the native build's
// folder), input files in an empty folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "host/scenario/JsonSource.h"
#include "host/scenario/ScenarioParser.h"
#include "host/values/UsageError.h"

namespace {

using Json = modhost::JsonSource::Json;

std::string Folder(const char* variable, const char* fallback) {
  const char* folder = std::getenv(variable);
  return folder != nullptr ? folder : fallback;
}

// The JSON parser's own verdict on the text, compared with JsonSource's.
void ReadsAsTheParserDoes(const std::string& text) {
  bool parses = true;
  Json expected;
  try {
    expected = Json::parse(text, nullptr, true, true);
  } catch (const nlohmann::json::exception&) {
    parses = false;
  }
  try {
    const modhost::JsonSource source(text);
    if (!parses || source.Root() != expected) __builtin_trap();
  } catch (const modhost::JsonSource::Fault& e) {
    // Refused beyond the parser: only for depth or a repeated key.
    if (parses && std::string(e.what()).rfind("malformed JSON", 0) == 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string modules = Folder("FUZZ_MODULES", "/nonexistent");
  static const std::string inputs = Folder("FUZZ_TMPDIR", "/nonexistent");
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadsAsTheParserDoes(text);
  modhost::ScenarioPaths paths;
  paths.scenarioDir = inputs;
  paths.modulesDir = modules;
  paths.outDir = inputs;
  modhost::ScenarioParser parser("fuzz.json", paths);
  try {
    parser.Parse(text);
  } catch (const modhost::UsageError&) {
  }
  return 0;
}
