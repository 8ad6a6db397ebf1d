// What modhost warns about on standard error, naming file and line: a value
// out of a pin's range (or a bare number on a pin read in volts), a sample
// file the module cannot load, a render whose every output is silent; and
// with --strict each of them fails the run, leaving no output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ModhostProgram.h"
#include "TestPaths.h"

namespace {

using namespace modhostprogram;

// One instance of `module` with `set` at time 0 (line 4) and `change` at
// 0.1 s (line 6), its first output and its input's signal written.
std::string OneInstance(const std::string& module, const std::string& set, const std::string& change) {
  return "{\n  \"seconds\": 0.3, \"folder\": \".\", \"signals\": {\"in\": {\"type\": \"sine\", \"level\": "
         "0.5}},\n"
         "  \"instances\": {\"m\": {\"module\": \"" +
         module + "\", \"inputs\": {\"" + (module == "Sifter.sep" ? "Input" : "L Input (mono)") +
         "\": \"in\"},\n    \"set\": {" + set + "}}},\n  \"changes\": [\n    {\"at\": 0.1, \"set\": {" +
         change + "}}\n  ],\n  \"write\": [{\"file\": \"o.wav\", \"channels\": [\"m:" +
         (module == "Sifter.sep" ? "Output" : "L Output (mono)") + "\", \"in\"]}]\n}\n";
}

struct Case {
  std::string module;
  std::string set;
  std::string change;
  std::string warning;  // "" for none
};

// Runs each case plain (status 0, the warning, or no warning at all) and
// with --strict (status 2, the message, no output file).
void RunCases(const std::string& name, const std::vector<Case>& cases,
              const std::vector<std::string>& files) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string dir = testpaths::FreshFolder(name + "-" + std::to_string(i));
    for (const std::string& f : files) std::filesystem::copy(testpaths::Scratch() + "/" + f, dir + "/" + f);
    const std::string scenario = WriteText(dir + "/s.json", OneInstance(c.module, c.set, c.change));
    const std::vector<std::string> run = {
        "run", scenario, "--out-dir", dir, "--modules", testpaths::Built(""), "--no-pictures"};
    const Result plain = Modhost(run);
    EXPECT_EQ(plain.status, 0) << plain.output;
    if (c.warning.empty()) {
      EXPECT_EQ(plain.output.find("warning"), std::string::npos) << c.set << c.change << "\n" << plain.output;
      continue;
    }
    std::string warning = c.warning;
    const size_t folder = warning.find("DIR/");
    if (folder != std::string::npos) warning.replace(folder, 3, dir);
    EXPECT_NE(plain.output.find("modhost run: " + dir + "/s.json:" + warning), std::string::npos)
        << "wanted: " << c.warning << "\ngot: " << plain.output;
    std::filesystem::remove(dir + "/o.wav");
    std::vector<std::string> strict = run;
    strict.push_back("--strict");
    const Result refused = Modhost(strict);
    EXPECT_EQ(refused.status, 2) << refused.output;
    const size_t colon = warning.find(": warning: ");
    const std::string message = warning.substr(0, colon) + ": " + warning.substr(colon + 11);
    EXPECT_NE(refused.output.find(message), std::string::npos)
        << "wanted: " << message << "\ngot: " << refused.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.wav"));
  }
}

TEST(Warnings, AValueOutOfItsPinsRangeNamesLinePinValueAndRange) {
  const std::vector<Case> cases = {
      {"Loopcatch.sep", "\"Pitch/Speed\": \"60V\"", "",
       "4: warning: pin 'Pitch/Speed' takes -10 V to 10 V (the module's range), not '60V'"},
      {"Sifter.sep", "\"Off/On\": \"on\"", "\"Grain Size (ms)\": \"900ms\"",
       "6: warning: pin 'Grain Size (ms)' takes 0 ms to 200 ms (the module's range), not '900ms'"},
      {"Loopcatch.sep", "\"Release ms\": \"-5ms\"", "",
       "4: warning: pin 'Release ms' takes 0 ms or more (a duration), not '-5ms'"},
      {"Sifter.sep", "\"Off/On\": \"on\", \"Max Buffer (ms)\": 100000", "",
       "4: warning: pin 'Max Buffer (ms)' takes 0 to 10000 ms (Sifter's ring holds at most 10 s), not "
       "'100000'"},
      {"Loopcatch.sep", "\"Max Sample ms\": \"90000ms\"", "",
       "4: warning: pin 'Max Sample ms' takes 0 to 60000 ms (Loopcatch holds at most one minute), not "
       "'90000ms'"},
      // A bare number on a pin read in volts is a buffer value: 6 is 60 V.
      {"Sifter.sep", "\"Off/On\": \"on\", \"Pitch\": 6", "",
       "4: warning: pin 'Pitch' is given the bare number '6', a raw buffer value: 60 V; write '6V'"},
      // At the ends of the ranges, and a bare number within 10 V: no word.
      {"Loopcatch.sep", "\"Pitch/Speed\": \"-10V\", \"Gate\": 1, \"Release ms\": 0, \"Max Sample ms\": 60000",
       "\"Pitch/Speed\": \"10V\"", ""},
      {"Sifter.sep",
       "\"Off/On\": \"on\", \"Grain Size (ms)\": \"200ms\", \"Max Buffer (ms)\": 10000, \"Grain Size Var\": "
       "\"20V\"",
       "\"Grain Rate (ms)\": \"0ms\", \"Pitch\": 0.5", ""},
  };
  RunCases("range", cases, {});
}

// The file a Loopcatch "File Name" names, looked at by modhost: the module
// itself says nothing of a file it cannot load.
TEST(Warnings, AFileNameThatCannotLoadIsNamedWithTheReason) {
  const std::string scratch = testpaths::Scratch();
  const std::vector<float> tone(4410, 0.25f);
  WriteFloatWav(scratch + "/s16.wav", tone, 1, 44100, SF_FORMAT_PCM_16);
  WriteFloatWav(scratch + "/s24.wav", tone, 1, 44100, SF_FORMAT_PCM_24);
  WriteFloatWav(scratch + "/s48k.wav", tone, 2, 48000, SF_FORMAT_PCM_16);
  WriteFloatWav(scratch + "/s4ch.wav", std::vector<float>(4 * 4410, 0.25f), 4, 44100, SF_FORMAT_PCM_16);
  WriteText(scratch + "/text.wav", "not a sound at all");
  const std::vector<Case> cases = {
      {"Loopcatch.sep", "\"File Name\": \"nothing.wav\"", "",
       "4: warning: instance 'm' (Loopcatch II), \"File Name\": 'DIR/nothing.wav' does not exist"},
      {"Loopcatch.sep", "", "\"File Name\": \"s24.wav\"",
       "6: warning: instance 'm' (Loopcatch II), \"File Name\": "
       "'DIR/s24.wav' is 24-bit PCM; the module loads 16-bit PCM"},
      {"Loopcatch.sep", "", "\"File Name\": \"s48k.wav\"",
       "6: warning: instance 'm' (Loopcatch II), \"File Name\": "
       "'DIR/s48k.wav' is at 48000 Hz but the run is at 44100 Hz"},
      {"Loopcatch.sep", "\"File Name\": \"s4ch.wav\"", "",
       "4: warning: instance 'm' (Loopcatch II), \"File Name\": "
       "'DIR/s4ch.wav' has 4 channels"},
      {"Loopcatch.sep", "\"File Name\": \"text.wav\"", "",
       "4: warning: instance 'm' (Loopcatch II), \"File Name\": "
       "'DIR/text.wav' is not a sound file"},
      // A save with nothing recorded writes nothing: the reload finds no file.
      {"Loopcatch.sep", "\"File Name\": \"nothing.wav\"", "\"Save\": \"On\", \"Reload\": \"On\"",
       "6: warning: instance 'm' (Loopcatch II), \"File Name\": 'DIR/nothing.wav' does not exist"},
      // A file that loads, a file the scenario saves to, the default name: no word.
      {"Loopcatch.sep", "\"File Name\": \"s16.wav\"", "\"Reload\": \"On\"", ""},
      {"Loopcatch.sep", "\"File Name\": \"later.wav\"", "\"Save\": \"On\"", ""},
      {"Loopcatch.sep", "", "\"Gate\": \"10V\"", ""},
  };
  RunCases("file", cases, {"s16.wav", "s24.wav", "s48k.wav", "s4ch.wav", "text.wav"});
}

// Every output silent: said, with the evident cause; one output that sounds
// is enough to say nothing.
TEST(Warnings, ARenderWhoseEveryOutputIsSilentSaysSo) {
  const std::string dir = testpaths::FreshFolder("silent");
  const struct {
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {{"render", kSifter, "--seconds", "0.2", "--out", dir + "/a.wav"},
       "modhost render: warning: every output is silent; instance 'module' is off (\"Off/On\" is never set "
       "on)"},
      {{"render", kSifter, "--seconds", "0.2", "--out", dir + "/b.wav", "--set", "Off/On=on"},
       "modhost render: warning: every output is silent; instance 'module' has no input connected"},
  };
  for (const auto& c : cases) {
    const Result r = Modhost(c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.warning), std::string::npos)
        << "wanted: " << c.warning << "\ngot: " << r.output;
  }
  // The file cases above write the input too, and sound: nothing said.
  const std::string scenario = WriteText(dir + "/s.json", OneInstance("Sifter.sep", "", ""));
  const Result sounding =
      Modhost({"run", scenario, "--out-dir", dir, "--modules", testpaths::Built(""), "--no-pictures"});
  EXPECT_EQ(sounding.status, 0);
  EXPECT_EQ(sounding.output.find("every output is silent"), std::string::npos) << sounding.output;
}

}  // namespace
