// modhost as users of sox, ffmpeg and lv2apply expect it: --version, -q,
// "-" for standard input and output, Ctrl-C and SIGTERM that leave no
// unfinished file, describe --json (each module's pin table), no output
// folder made up, and run's --rate and --seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../pins/KnownTables.h"
#include "ModhostProgram.h"
#include "TestPaths.h"

namespace {

using namespace modhostprogram;

// A tone into a file, long enough for a bar, with `changes` in between.
std::string ToneScenario(const std::string& seconds, const std::string& changes) {
  return "{\n  \"seconds\": " + seconds +
         ",\n  \"signals\": {\"tone\": {\"type\": \"sine\", \"level\": 0.5}},\n"
         "  \"changes\": [" +
         changes + "],\n  \"write\": [{\"file\": \"tone.wav\", \"channels\": [\"tone\"]}]\n}\n";
}

TEST(Conventions, VersionIsTheProjectVersion) {
  // "project(NAME VERSION 1.2.3 ...)" in the top CMakeLists.txt.
  const std::string cmake = ReadText(testpaths::Source("CMakeLists.txt"));
  const size_t project = cmake.find("\nproject(");
  ASSERT_NE(project, std::string::npos);
  const size_t at = cmake.find(" VERSION ", project);
  ASSERT_NE(at, std::string::npos);
  const size_t from = at + 9;
  const std::string version = cmake.substr(from, cmake.find_first_not_of("0123456789.", from) - from);
  ASSERT_FALSE(version.empty());
  const Result r = Modhost({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "modhost " + version + "\n");
}

// -q: nothing on success, not even a warning; errors still.
TEST(Conventions, QuietPrintsNothingButErrors) {
  const std::string dir = testpaths::FreshFolder("quiet");
  const std::vector<std::string> render = {"render", kSifter,        "--seconds", "3",
                                           "--out",  dir + "/o.wav", "-q"};
  std::vector<std::string> loud = render;
  loud.insert(loud.end(), {"--set", "Pitch=60V"});
  const Result ok = Modhost(loud);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.output, "");
  std::vector<std::string> bad = render;
  bad.insert(bad.end(), {"--set", "Pich=6V"});
  const Result refused = Modhost(bad);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("no pin 'Pich'"), std::string::npos) << refused.output;
}

// "--in -" and "--out -" give the samples a render of files gives; the
// report goes to standard error, standard output carries the sound alone.
// A scenario read from "-" runs as from its file, its faults named <stdin>.
TEST(Conventions, DashIsStandardInputAndOutput) {
  const std::string dir = testpaths::FreshFolder("dash");
  std::vector<float> input(20000);
  for (size_t n = 0; n < input.size(); ++n) input[n] = static_cast<float>(((n * 7919) % 2000) / 2000.0 - 0.5);
  WriteFloatWav(dir + "/in.wav", input, 1, 44100);
  const std::vector<std::string> sets = {"--set",    "Off/On=on", "--set", "Envelope Type=None",
                                         "--format", "float"};
  std::vector<std::string> files = {"render",           kSifter,        "--in", dir + "/in.wav", "--out",
                                    dir + "/files.wav", "--no-pictures"};
  files.insert(files.end(), sets.begin(), sets.end());
  ASSERT_EQ(Modhost(files).status, 0);
  std::vector<std::string> piped = {"render", kSifter, "--in", "-", "--out", "-"};
  piped.insert(piped.end(), sets.begin(), sets.end());
  // The files between standard input and output go to a folder of TMPDIR,
  // removed after.
  std::filesystem::create_directories(dir + "/tmp");
  const Result r =
      Shell("TMPDIR=" + Quote(dir + "/tmp") + " " + ModhostCommand(piped) + " <" + Quote(dir + "/in.wav") +
            " >" + Quote(dir + "/piped.wav") + " 2>" + Quote(dir + "/report.txt"));
  ASSERT_EQ(r.status, 0) << ReadText(dir + "/report.txt");
  EXPECT_EQ(ReadText(dir + "/report.txt").rfind("-: 1 ch, float", 0), 0u) << ReadText(dir + "/report.txt");
  Sound a;
  Sound b;
  ASSERT_TRUE(ReadSound(dir + "/files.wav", a));
  ASSERT_TRUE(ReadSound(dir + "/piped.wav", b));
  EXPECT_EQ(b.info.frames, 20000);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"files.wav", "in.wav", "piped.wav", "report.txt"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/tmp"));

  const std::string scenario = WriteText(dir + "/s.json", ToneScenario("0.5", ""));
  const Result run = Shell(ModhostCommand({"run", "-", "--out-dir", dir, "--no-pictures"}) + " <" +
                           Quote(scenario) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  Sound tone;
  ASSERT_TRUE(ReadSound(dir + "/tone.wav", tone));
  EXPECT_EQ(tone.info.frames, 22050);
  const Result bad = Shell("printf '{\\n  \"seconds\": \"1\"}' | " + ModhostCommand({"run", "-"}) + " 2>&1");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.output.find("<stdin>:2: \"seconds\": expected a number, got \"1\""), std::string::npos)
      << bad.output;
}

// Ctrl-C and SIGTERM end a render with the shell's status for the signal
// and leave no unfinished file behind; here while a pause holds it.
TEST(Conventions, SignalsRemoveTheUnfinishedFiles) {
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    const std::string dir = testpaths::FreshFolder("signal-" + std::to_string(c.signal));
    const std::string scenario =
        WriteText(dir + "/s.json", ToneScenario("2", "{\"at\": 0.5, \"pause\": 60}"));
    const std::string log = testpaths::Scratch() + "/signal-" + std::to_string(c.signal) + ".log";
    const pid_t pid = Start({"run", scenario, "--out-dir", dir}, log);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(dir + "/tone.wav.part") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(dir + "/tone.wav.part"));
    kill(pid, c.signal);
    const int status = WaitForExit(pid, 30.0);
    if (status < 0) kill(pid, SIGKILL);
    EXPECT_EQ(status, c.status) << ReadText(log);
    EXPECT_NE(ReadText(log).find("stopped by signal"), std::string::npos) << ReadText(log);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"s.json"});
  }
}

// The pins of Sifter as its description gives them, as JSON.
TEST(Conventions, DescribeJsonGivesThePinTable) {
  const Result r = Shell(ModhostCommand({"describe", kSifter, "--json"}));
  ASSERT_EQ(r.status, 0);
  const nlohmann::json d = nlohmann::json::parse(r.output);
  EXPECT_EQ(d["name"], "Sifter");
  ASSERT_EQ(d["pins"].size(), 15u);
  const nlohmann::json& size = d["pins"][2];
  EXPECT_EQ(size["name"], "Grain Size (ms)");
  EXPECT_EQ(size["direction"], "in");
  EXPECT_EQ(size["datatype"], "audio");
  EXPECT_EQ(size["default"], "20");
  EXPECT_EQ(size["extra"], "200,0,200,0");
  const nlohmann::json& buffer = d["pins"][12];
  EXPECT_EQ(buffer["name"], "Max Buffer (ms)");
  EXPECT_EQ(buffer["direction"], "parameter");
  EXPECT_EQ(buffer["default"], "500");
  EXPECT_EQ(d["pins"][14]["flags"], 72);
}

// The words describe --json uses for a direction and a datatype.
const char* DirectionWord(int32_t direction) {
  return direction == pins::kDirectionOut         ? "out"
         : direction == pins::kDirectionParameter ? "parameter"
                                                  : "in";
}

const char* DatatypeWord(int32_t datatype) {
  switch (datatype) {
    case pins::kDatatypeList:
      return "list";
    case pins::kDatatypeText:
      return "text";
    case pins::kDatatypeAudio:
      return "audio";
    default:
      return "float";
  }
}

// Both modules' descriptions as JSON give their pin tables row by row: the
// unique id the table is found by, and each pin's name, direction,
// datatype, default, extra text and flags ("" and 0 where the row has none).
TEST(Conventions, DescribeJsonGivesEachModulesPinTableRowByRow) {
  const struct {
    const std::string& module;
    const pins::Table& table;
  } modules[] = {{kLoopcatch, pins::kLoopcatch}, {kSifter, pins::kSifter}};
  for (const auto& m : modules) {
    const Result r = Shell(ModhostCommand({"describe", m.module, "--json"}));
    ASSERT_EQ(r.status, 0) << r.output;
    const nlohmann::json d = nlohmann::json::parse(r.output);
    EXPECT_EQ(d["uniqueId"], m.table.uniqueId);
    ASSERT_EQ(d["pins"].size(), m.table.size) << m.module;
    for (const pins::Row& row : m.table) {
      const nlohmann::json& pin = d["pins"][static_cast<size_t>(row.index)];
      EXPECT_EQ(pin["name"], row.name);
      EXPECT_EQ(pin["direction"], DirectionWord(pins::Direction(row.kind))) << row.name;
      EXPECT_EQ(pin["datatype"], DatatypeWord(pins::Datatype(row.kind))) << row.name;
      EXPECT_EQ(pin["default"], row.defaultValue != nullptr ? row.defaultValue : "") << row.name;
      EXPECT_EQ(pin["extra"], row.extraText != nullptr ? row.extraText : "") << row.name;
      EXPECT_EQ(pin["flags"], row.flags) << row.name;
    }
  }
}

// An output folder that is not there is refused, and not made.
TEST(Conventions, AMissingOutputFolderIsAnError) {
  const std::string dir = testpaths::FreshFolder("no-folder");
  const std::string scenario = WriteText(dir + "/s.json", ToneScenario("0.1", ""));
  const std::string into =
      WriteText(dir + "/into.json",
                "{\n  \"seconds\": 0.1,\n  \"signals\": {\"tone\": {\"type\": \"sine\"}},\n"
                "  \"write\": [{\"file\": \"nowhere/tone.wav\", \"channels\": [\"tone\"]}]\n}\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"render", kSifter, "--seconds", "0.1", "--out", dir + "/nowhere/o.wav"}, "no such folder"},
      {{"run", scenario, "--out-dir", dir + "/nowhere"}, "--out-dir: there is no folder"},
      {{"run", into, "--out-dir", dir}, "into.json:4: cannot write 'nowhere/tone.wav': there is no folder"},
  };
  for (const auto& c : cases) {
    const Result r = Modhost(c.args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere"));
  }
}

// --rate and --seconds in place of the scenario's; a change after the new
// end is left out.
TEST(Conventions, RunTakesRateAndSecondsOverrides) {
  const std::string dir = testpaths::FreshFolder("overrides");
  const std::string scenario = WriteText(dir + "/s.json", ToneScenario("1", "{\"at\": 0.8, \"pause\": 0.1}"));
  const Result r =
      Modhost({"run", scenario, "--out-dir", dir, "--no-pictures", "--rate", "48000", "--seconds", "0.5"});
  ASSERT_EQ(r.status, 0) << r.output;
  Sound tone;
  ASSERT_TRUE(ReadSound(dir + "/tone.wav", tone));
  EXPECT_EQ(tone.info.samplerate, 48000);
  EXPECT_EQ(tone.info.frames, 24000);
}

}  // namespace
