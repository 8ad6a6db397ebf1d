// What users write for pins, checked against the real module descriptions,
// and the constant values the host layer fills audio inputs with.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Instance.h"
#include "ListItems.h"
#include "ModuleLibrary.h"
#include "PinNames.h"
#include "PinRanges.h"
#include "PinRoles.h"
#include "PinValueParser.h"
#include "TestPaths.h"
#include "TextFormat.h"
#include "TextParts.h"
#include "UsageError.h"

namespace {

using modhost::ListItems;
using modhost::PinNames;
using modhost::PinValueParser;
using modhost::UsageError;

// Checks the way from written text to a pin's value against the descriptions of two built modules.
// Pin looks a pin up by name, PinValueParser turns text into a value, and PinRanges judges that
// value together with its text; further tests cover the text helpers, the pin tables and a running
// instance's input buffer. Loopcatch and Sifter each load their module on first use and share one
// description between all tests, so a test that alters a description must copy it first. In both,
// the library is declared before the description and so outlives it.
const modhost::ModuleDescription& Loopcatch() {
  static modhost::ModuleLibrary library(testpaths::Built("Loopcatch.sep"));
  static const modhost::ModuleDescription d = modhost::Instance::ReadDescription(library);
  return d;
}

const modhost::ModuleDescription& Sifter() {
  static modhost::ModuleLibrary library(testpaths::Built("Sifter.sep"));
  static const modhost::ModuleDescription d = modhost::Instance::ReadDescription(library);
  return d;
}

// Looks among settable pins only, so an output cannot be fetched this way, and an unknown name
// throws UsageError. The result refers into the description, which must outlive it.
const modhost::PinDescription& Pin(const modhost::ModuleDescription& d, const std::string& name) {
  return d.pins.at(static_cast<size_t>(PinNames::Find(d, 0, name, PinNames::Role::kSettable)));
}

// Gives the parser's message, or an empty string when the text is accepted. Exceptions other than
// UsageError pass through and fail the test.
std::string ErrorOf(const modhost::PinDescription& pin, const std::string& text) {
  try {
    PinValueParser::Parse(pin, text);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "";
}

TEST(TextParts, TrimSplitJoinAndNumbers) {
  EXPECT_EQ(modhost::Trim(" \t a b \n"), "a b");
  EXPECT_EQ(modhost::Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  // Empty text splits into one empty part, not into none, so a caller always has a first part.
  EXPECT_EQ(modhost::Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(modhost::Join({"Off", "On", "Alternating"}), "Off, On, Alternating");
  EXPECT_EQ(modhost::Join({}), "");
  // The whole text must be a finite decimal number. Spaces around it and a leading plus are
  // accepted; a unit, hexadecimal, inf, nan or a value too large for a double gives no number.
  const struct {
    const char* text;
    std::optional<double> number;
  } numbers[] = {{"2.5", 2.5},          {" -1e3 ", -1000.0},     {"+7", 7.0},
                 {"", std::nullopt},    {"0x10", std::nullopt},  {"inf", std::nullopt},
                 {"nan", std::nullopt}, {"1e999", std::nullopt}, {"5V", std::nullopt}};
  for (const auto& n : numbers) EXPECT_EQ(modhost::DecimalNumber(n.text), n.number) << n.text;
  // Longer than any fixed buffer the reports once used.
  const std::string path(400, 'p');
  // The nearest double to 1.005 lies just below it, so two decimals give 1.00 and not 1.01.
  EXPECT_EQ(modhost::Format("%s: %d ch, %.2f s", path.c_str(), 2, 1.005), path + ": 2 ch, 1.00 s");
}

TEST(ListItems, ReadsEveryExtraTextForm) {
  struct Case {
    std::string extra;
    std::vector<std::pair<std::string, int32_t>> items;
  };
  // Items without a number count up from 0, and "label=value" sets the value, so the label "1" in
  // the beats list means 4. Spaces after a comma are dropped, but those inside a label stay. In a
  // range the label is the value itself.
  const std::vector<Case> cases = {
      {"Off,On,Alternating", {{"Off", 0}, {"On", 1}, {"Alternating", 2}}},
      {"Off, On", {{"Off", 0}, {"On", 1}}},
      {"None, Sine, Rectified Sine, Triangle",
       {{"None", 0}, {"Sine", 1}, {"Rectified Sine", 2}, {"Triangle", 3}}},
      {"0,1/4=1,1/2=2,1=4,2=8,3=12,4=16",
       {{"0", 0}, {"1/4", 1}, {"1/2", 2}, {"1", 4}, {"2", 8}, {"3", 12}, {"4", 16}}},
      {"range:0,7", {{"0", 0}, {"3", 3}, {"7", 7}}},
  };
  for (const Case& c : cases) {
    const ListItems items(c.extra);
    for (const auto& [label, value] : c.items) {
      // This has to be an ASSERT, since the next line reads the optional's content.
      ASSERT_TRUE(items.Find(label).has_value()) << c.extra << " / " << label;
      EXPECT_EQ(*items.Find(label), value) << c.extra << " / " << label;
    }
  }
  // Both ends of a range belong to it: 0 and 7 are found above, 8 and -1 are not.
  EXPECT_FALSE(ListItems("range:0,7").Find("8").has_value());
  EXPECT_FALSE(ListItems("range:0,7").Find("-1").has_value());
  EXPECT_FALSE(ListItems("Off,On").Find("Maybe").has_value());
  // Letter case is forgiven when it is not needed to tell items apart.
  EXPECT_EQ(ListItems("off,on").Find("On"), 1);
  EXPECT_EQ(ListItems("Off, On").LabelsText(), "Off, On");
  EXPECT_EQ(ListItems("range:0,8").LabelsText(), "the whole numbers 0 to 8");
}

TEST(PinValueParser, AudioPinsTakeVoltsMillisecondsAndRawValues) {
  struct Case {
    const modhost::ModuleDescription* module;
    std::string pin;
    std::string text;
    float buffer;  // 1.0 in the buffer is 10 V
  };
  // Volts are divided by 10, milliseconds count as volts first, and a bare number goes in
  // unchanged. So "35ms" is 35 V and gives 3.5, while "3V" on the same pin gives 0.3.
  const std::vector<Case> cases = {
      {&Loopcatch(), "Pitch/Speed", "6V", 0.6f},
      {&Loopcatch(), "Pitch/Speed", "-5V", -0.5f},
      {&Loopcatch(), "Gate", "10 V", 1.0f},
      {&Loopcatch(), "Loop Point", "0.25", 0.25f},
      {&Sifter(), "Grain Size (ms)", "20ms", 2.0f},  // 1 V per ms
      {&Sifter(), "Grain Rate (ms)", "35ms", 3.5f},
      {&Sifter(), "Grain Rate (ms)", "3V", 0.3f},
      {&Sifter(), "Pitch", "5V", 0.5f},
  };
  for (const Case& c : cases) {
    const modhost::PinValue v = PinValueParser::Parse(Pin(*c.module, c.pin), c.text);
    EXPECT_EQ(v.datatype, modhost::kAudio);
    EXPECT_FLOAT_EQ(v.number, c.buffer) << c.pin << " = " << c.text;
  }
}

TEST(PinValueParser, FloatListAndTextPins) {
  // Float pins keep the number as written, with or without "ms"; the division by 10 belongs to
  // audio pins.
  EXPECT_FLOAT_EQ(PinValueParser::Parse(Pin(Loopcatch(), "Release ms"), "250ms").number, 250.0f);
  EXPECT_FLOAT_EQ(PinValueParser::Parse(Pin(Loopcatch(), "Max Sample ms"), "15000").number, 15000.0f);
  EXPECT_FLOAT_EQ(PinValueParser::Parse(Pin(Sifter(), "Max Buffer (ms)"), "1000ms").number, 1000.0f);
  EXPECT_EQ(PinValueParser::Parse(Pin(Loopcatch(), "Loop"), "Alternating").item, 2);
  EXPECT_EQ(PinValueParser::Parse(Pin(Loopcatch(), "Find Zero X"), "On").item, 1);
  // A list pin yields the value attached to the label, so "1" beat gives 4, while on the
  // sensitivity pin "7" gives 7.
  EXPECT_EQ(PinValueParser::Parse(Pin(Loopcatch(), "AutoRec Delay (beats)"), "1").item, 4);
  EXPECT_EQ(PinValueParser::Parse(Pin(Loopcatch(), "AutoRec Sensitivity"), "7").item, 7);
  EXPECT_EQ(PinValueParser::Parse(Pin(Sifter(), "Envelope Type"), "Rectified Sine").item, 2);
  EXPECT_EQ(PinValueParser::Parse(Pin(Sifter(), "Off/On"), "on").item, 1);
  EXPECT_EQ(PinValueParser::Parse(Pin(Loopcatch(), "File Name"), "take 1.wav").text, "take 1.wav");
}

TEST(PinValueParser, RejectsWhatAPinCannotTakeAndSaysWhatItTakes) {
  struct Case {
    const modhost::ModuleDescription* module;
    std::string pin;
    std::string text;
    std::string message;
  };
  // A list label must be given whole: "Alt" does not stand for "Alternating". Units are bound to
  // the pin, so "Pitch/Speed" refuses ms and "Release ms" refuses volts. "1e999V" is refused
  // because its number overflows a double.
  const std::vector<Case> cases = {
      {&Loopcatch(), "Loop", "Alt", "has no item 'Alt'; valid: Off, On, Alternating"},
      {&Sifter(), "Envelope Type", "Square", "valid: None, Sine, Rectified Sine, Triangle"},
      {&Sifter(), "Latency Factor", "9", "valid: the whole numbers 0 to 8"},
      {&Loopcatch(), "AutoRec Delay (beats)", "1/8", "valid: 0, 1/4, 1/2, 1, 2, 3, 4"},
      {&Loopcatch(), "Pitch/Speed", "6ms", "cannot take '6ms'"},
      {&Loopcatch(), "Gate", "loud", "cannot take 'loud'"},
      {&Loopcatch(), "Gate", "1e999V", "cannot take"},
      {&Loopcatch(), "Gate", "nan", "cannot take"},
      {&Loopcatch(), "Release ms", "5V", "cannot take '5V'"},
      {&Sifter(), "Grain Rate (ms)", "", "cannot take ''"},
  };
  for (const Case& c : cases) {
    // The expected text may stand anywhere in the message. An accepted value gives an empty
    // message, which contains none of them and fails too.
    EXPECT_NE(ErrorOf(Pin(*c.module, c.pin), c.text).find(c.message), std::string::npos)
        << c.pin << " = '" << c.text << "' gave: " << ErrorOf(Pin(*c.module, c.pin), c.text);
  }
  // Taken by position because Pin finds settable pins only and would throw here.
  const modhost::PinDescription& output = Loopcatch().pins.at(20);
  EXPECT_NE(ErrorOf(output, "1").find("is an output"), std::string::npos);
}

TEST(PinNames, FindsPinsAndCopiesByName) {
  EXPECT_EQ(PinNames::Find(Loopcatch(), 0, "Gate", PinNames::Role::kSettable), 3);
  EXPECT_EQ(PinNames::Find(Loopcatch(), 0, "R Input", PinNames::Role::kFeedable), 1);
  // The second argument counts the extra output copies, which follow the first output: with 3 of
  // them "Output" and "Output#1" are both pin 14, "Output#4" is pin 17, and "Output#5" does not
  // exist.
  EXPECT_EQ(PinNames::Find(Sifter(), 3, "Output", PinNames::Role::kOutput), 14);
  EXPECT_EQ(PinNames::Find(Sifter(), 3, "Output#1", PinNames::Role::kOutput), 14);
  EXPECT_EQ(PinNames::Find(Sifter(), 3, "Output#4", PinNames::Role::kOutput), 17);
  EXPECT_THROW(PinNames::Find(Sifter(), 3, "Output#5", PinNames::Role::kOutput), UsageError);
  EXPECT_THROW(PinNames::CopiesFor(Loopcatch(), 2), UsageError);
  // Four outputs wanted are three copies beyond the one the module already has. Loopcatch refuses
  // even two.
  EXPECT_EQ(PinNames::CopiesFor(Sifter(), 4), 3);
  try {
    PinNames::Find(Loopcatch(), 0, "Gat", PinNames::Role::kSettable);
    // Without this the test would pass if Find returned instead of throwing.
    FAIL() << "no error";
  } catch (const UsageError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("no pin 'Gat'"), std::string::npos) << m;
    EXPECT_NE(m.find("Gate, Record, Loop"), std::string::npos) << m;
    EXPECT_EQ(m.find("Sync"), std::string::npos) << "outputs are not settable: " << m;
  }
  // An output is not an input.
  EXPECT_THROW(PinNames::Find(Loopcatch(), 0, "Sync", PinNames::Role::kSettable), UsageError);
  EXPECT_THROW(PinNames::Find(Loopcatch(), 0, "Gate", PinNames::Role::kOutput), UsageError);
}

// Constants handed over in any order of time fill the input buffer as their
// times say: each frame holds the value of the latest change at or before it.
TEST(Instance, ConstantAudioChangesTakeEffectInTimeOrder) {
  // Declared before the instance, so the module is unloaded only after the instance is gone.
  modhost::ModuleLibrary library(testpaths::Built("Sifter.sep"));
  modhost::InstanceSetup setup;
  setup.blockSize = 64;
  modhost::Instance instance(library, setup);
  instance.Open();
  const int32_t pin = PinNames::Find(instance.Description(), 0, "Pitch", PinNames::Role::kFeedable);
  struct Change {
    uint32_t time;
    float value;
  };
  // Handed over in this order; the latest at one time is the one given last.
  const std::vector<Change> changes = {{40, 0.25f}, {10, 0.5f},  {20, 0.75f},
                                       {0, 0.125f}, {20, -0.5f}, {90, 1.0f}};
  // All changes are handed over before the first block is processed, so the one at 90 has to wait
  // for the second block, frames 64 to 127.
  for (const Change& c : changes) instance.SetAudio(pin, c.value, c.time);
  for (int block = 0; block < 2; ++block) {
    instance.Process(64);
    const float* buffer = instance.Buffer(pin);
    for (uint32_t f = 0; f < 64; ++f) {
      const uint32_t time = 64 * static_cast<uint32_t>(block) + f;
      // The expected value is found by a plain search: 0.125 from frame 0, 0.5 from 10, -0.5 from
      // 20, 0.25 from 40 and 1.0 from 90.
      float expected = 0.0f;
      uint32_t latest = 0;
      for (const Change& c : changes) {
        // Accepting an equal time lets the later entry win, so -0.5 replaces 0.75 at frame 20. It
        // also admits the change at time 0, where latest starts.
        if (c.time <= time && c.time >= latest) {
          expected = c.value;
          latest = c.time;
        }
      }
      ASSERT_EQ(buffer[f], expected) << "frame " << time;
    }
  }
}

TEST(PinValueParser, LevelsInVoltsDecibelsAndRawValues) {
  EXPECT_FLOAT_EQ(PinValueParser::ParseLevel("5V"), 0.5f);
  EXPECT_FLOAT_EQ(PinValueParser::ParseLevel("0.25"), 0.25f);
  // Decibels convert as 10^(dB / 20), here 10^(-0.3).
  EXPECT_NEAR(PinValueParser::ParseLevel("-6dB"), 0.501187, 1e-6);
  EXPECT_THROW(PinValueParser::ParseLevel("loud"), UsageError);
  // A level belongs to no pin, so there is no scale for milliseconds.
  EXPECT_THROW(PinValueParser::ParseLevel("3ms"), UsageError);
}

// Over a sweep of values: a warning exactly for those outside the range the
// module gives (extra text "hi,lo,hi,lo" in volts, ms at 1 V per ms; none
// for an audio pin that gives no range), or below 0 ms, or above the
// module's ceiling.
TEST(PinRanges, WarnExactlyOutsideTheRange) {
  // A limit of 1e9 lies beyond every sweep and means that no warning may come from that side. The
  // other limits fall exactly on a step, such as 10 V at k = 80, so the sweep also checks that a
  // limit itself is still allowed.
  const struct {
    const modhost::ModuleDescription& module;
    const char* pin;
    const char* unit;
    double low;
    double high;
    double step;  // of the sweep, from -600 steps to 600
  } pins[] = {
      {Loopcatch(), "Pitch/Speed", "V", -10.0, 10.0, 0.125},
      {Sifter(), "Grain Size (ms)", "ms", 0.0, 200.0, 0.5},
      {Sifter(), "Pitch", "V", -1e9, 1e9, 0.125},
      {Loopcatch(), "Release ms", "ms", 0.0, 1e9, 10.0},
      {Sifter(), "Max Buffer (ms)", "ms", 0.0, 10000.0, 25.0},
      {Loopcatch(), "Max Sample ms", "ms", 0.0, 60000.0, 125.0},
  };
  for (const auto& p : pins) {
    const modhost::PinDescription& pin = Pin(p.module, p.pin);
    for (int k = -600; k <= 600; ++k) {
      const double value = k * p.step;
      // The steps are chosen so that "%g", with its six digits, writes each value exactly, as in
      // 74.875. Rounding would blur the comparison at the limits.
      const std::string text = modhost::Format("%g%s", value, p.unit);
      const std::string problem =
          modhost::PinRanges::Check(p.module, pin, PinValueParser::Parse(p.module, pin, text), text);
      // Tests both directions at once: a warning missing outside the range fails, and so does one
      // given inside it.
      EXPECT_EQ(problem.empty(), value >= p.low && value <= p.high)
          << p.pin << " " << text << " [" << p.low << ", " << p.high << "]: " << problem;
    }
  }
  // A bare number on a pin read in volts is a raw buffer value: beyond
  // 1.0 (10 V) it is surely meant as volts.
  const modhost::PinDescription& pitch = Pin(Sifter(), "Pitch");
  // The text is passed along because the buffer value does not tell the cases apart: "60V" also
  // gives 6.0 and passes the sweep above without a warning.
  EXPECT_NE(modhost::PinRanges::Check(pitch, PinValueParser::Parse(pitch, "6"), "6").find("60 V; write '6V'"),
            std::string::npos);
  EXPECT_EQ(modhost::PinRanges::Check(pitch, PinValueParser::Parse(pitch, "0.5"), "0.5"), "");
}

// A module this project does not build (here Sifter's and Loopcatch's
// descriptions under another unique id) gets the checks its description
// alone allows: the ranges it gives and no negative durations, but no
// ceiling, which only a module's pin table knows.
TEST(PinRanges, AnUnknownModuleHasNoCeilings) {
  const struct {
    const modhost::ModuleDescription& module;
    const char* pin;
    double ceiling;  // ms
  } pins[] = {{Sifter(), "Max Buffer (ms)", 10000.0}, {Loopcatch(), "Max Sample ms", 60000.0}};
  for (const auto& p : pins) {
    // A copy, because the description itself is shared with the other tests.
    modhost::ModuleDescription other = p.module;
    other.uniqueId += " (another)";
    const modhost::PinDescription& pin = Pin(other, p.pin);
    for (const double value : {p.ceiling + 1.0, p.ceiling * 4.0, 1e9}) {
      const std::string text = modhost::Format("%gms", value);
      // The pin comes from the copy but is checked under the real module, which works because a
      // pin is matched to its row by content and not by address.
      EXPECT_NE(modhost::PinRanges::Check(p.module, pin, PinValueParser::Parse(p.module, pin, text), text),
                "")
          << p.pin << " " << text;
      EXPECT_EQ(modhost::PinRanges::Check(other, pin, PinValueParser::Parse(other, pin, text), text), "")
          << p.pin << " " << text;
    }
    // The lower limit of 0 ms needs no table, so it still holds under the unknown id.
    EXPECT_NE(modhost::PinRanges::Check(other, pin, PinValueParser::Parse(other, pin, "-1ms"), "-1ms"), "");
  }
}

// Every pin either module describes has its row in the module's pin table,
// found by the module's unique id; a pin described otherwise than its row,
// or a module under another id, has none.
TEST(PinRoles, EveryDescribedPinHasItsOwnRow) {
  for (const modhost::ModuleDescription* module : {&Loopcatch(), &Sifter()}) {
    for (const modhost::PinDescription& pin : module->pins) {
      const pins::Row* row = modhost::TableRow(*module, pin);
      // The checks below read through the pointer, so a missing row must end the test here.
      ASSERT_NE(row, nullptr) << module->name << ": " << pin.name;
      EXPECT_EQ(row->index, pin.index);
      EXPECT_STREQ(row->name, pin.name.c_str());
      modhost::PinDescription changed = pin;
      // One more character in the default value is enough to make the pin differ from its row.
      changed.defaultValue += "1";
      EXPECT_EQ(modhost::TableRow(*module, changed), nullptr) << pin.name;
    }
    modhost::ModuleDescription other = *module;
    other.uniqueId += " (another)";
    // The pins are unchanged here, so the id alone decides that no row is found.
    for (const modhost::PinDescription& pin : other.pins) EXPECT_EQ(modhost::TableRow(other, pin), nullptr);
  }
}

// Milliseconds ("20ms", 1 V per ms on audio pins) are what the pins in ms
// take, and only those: the pins whose names give ms.
TEST(PinValueParser, MillisecondsOnThePinsInMillisecondsOnly) {
  const std::vector<std::string> inMs = {"Grain Size (ms)", "Grain Rate (ms)", "Max Buffer (ms)",
                                         "Max Sample ms", "Release ms"};
  int accepted = 0;
  for (const modhost::ModuleDescription* module : {&Loopcatch(), &Sifter()}) {
    for (const modhost::PinDescription& pin : module->pins) {
      // Outputs cannot be set, and a text pin could take "20ms" as plain text, so only audio and
      // float inputs tell whether milliseconds are understood.
      if (pin.direction == modhost::kOut ||
          (pin.datatype != modhost::kAudio && pin.datatype != modhost::kFloat)) {
        continue;
      }
      bool takes = true;
      try {
        const modhost::PinValue v = PinValueParser::Parse(*module, pin, "20ms");
        // On an audio pin 20 ms are 20 V and so 2.0 in the buffer; a float pin keeps 20.
        EXPECT_FLOAT_EQ(v.number, pin.datatype == modhost::kAudio ? 2.0f : 20.0f) << pin.name;
        ++accepted;
      } catch (const UsageError&) {
        takes = false;
      }
      EXPECT_EQ(takes, std::find(inMs.begin(), inMs.end(), pin.name) != inMs.end()) << pin.name;
    }
  }
  // Catches a name in the list that no pin has, which the comparison for each pin cannot see.
  EXPECT_EQ(accepted, static_cast<int>(inMs.size()));
}

TEST(TextParts, DidYouMeanTheNearestNameWithinAFewLetters) {
  const std::vector<std::string> names = {"Grain Size (ms)", "Grain Rate (ms)", "Pitch", "Off/On"};
  // The suggestion starts with a space so that it can be appended to a message as it is. A
  // difference in letter case, one wrong letter or one missing letter still finds the name; with
  // nothing near, or no names at all, the result is empty.
  EXPECT_EQ(modhost::DidYouMean("grain size (ms)", names), " (did you mean 'Grain Size (ms)'?)");
  EXPECT_EQ(modhost::DidYouMean("Grain Sise (ms)", names), " (did you mean 'Grain Size (ms)'?)");
  EXPECT_EQ(modhost::DidYouMean("Pich", names), " (did you mean 'Pitch'?)");
  EXPECT_EQ(modhost::DidYouMean("Volume", names), "");
  EXPECT_EQ(modhost::DidYouMean("x", {}), "");
}

}  // namespace
