// Both modules describe themselves and their pins exactly as the host expects,
// writing only the fields each row has.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Instance.h"
#include "ModuleLibrary.h"
#include "TestPaths.h"

using namespace modhost;

namespace {

// In a row, null means that the description must leave this text field alone; ExpectPins then
// looks for the sentinel's own pointer in it.
constexpr const char* kKeep = nullptr;  // the field is not written
// Sentinel() puts this same value into the flags, so a row that carries it passes only if the
// module does not write the field.
constexpr int32_t kKeepFlags = -12345;

// What one pin must answer. A row's position in its table is the pin index that ExpectPins asks
// for, so rows cannot be reordered or left out.
struct Row {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* defaultValue;
  const char* extraText;
  int32_t flags;
  bool hasVariable;
};

const std::vector<Row> kLoopcatchRows = {
    {"L Input (mono)", kIn, kAudio, "0", kKeep, 512, true},
    {"R Input", kIn, kAudio, "0", kKeep, 512, true},
    {"Pitch/Speed", kIn, kAudio, "5", "10,-10,10,-10", kKeepFlags, true},
    {"Gate", kIn, kAudio, "0", kKeep, kKeepFlags, true},
    {"Record", kIn, kAudio, "0", kKeep, 512, true},
    {"Loop", kIn, kEnum, "1", "Off,On,Alternating", kKeepFlags, true},
    {"Start Point", kIn, kAudio, "0", kKeep, kKeepFlags, true},
    {"Loop Point", kIn, kAudio, "2", kKeep, kKeepFlags, true},
    {"End Point", kIn, kAudio, "10", kKeep, kKeepFlags, true},
    {"Read Pos", kIn, kAudio, "5", kKeep, kKeepFlags, true},
    {"Crossfade", kIn, kAudio, "2", kKeep, kKeepFlags, true},
    {"Find Zero X", kIn, kEnum, "0", "Off, On", kKeepFlags, true},
    {"File Name", kIn, kText, "Sample.wav", "wav", 16, true},
    {"Edit", kIn, kEnum, "0", "Off,On", kKeepFlags, true},
    {"Save", kIn, kEnum, "0", "Off,On", kKeepFlags, true},
    {"Reload", kIn, kEnum, "0", "Off,On", kKeepFlags, true},
    {"Rec Mode", kIn, kEnum, "0", "Replace,Overdub", kKeepFlags, true},
    {"AutoRec", kIn, kEnum, "1", "Off,On", kKeepFlags, true},
    {"AutoRec Sensitivity", kIn, kEnum, "4", "range:0,7", kKeepFlags, true},
    {"AutoRec Delay (beats)", kIn, kEnum, "1", "0,1/4=1,1/2=2,1=4,2=8,3=12,4=16", kKeepFlags, true},
    {"L Output (mono)", kOut, kAudio, kKeep, kKeep, kKeepFlags, true},
    {"R Output", kOut, kAudio, kKeep, kKeep, kKeepFlags, true},
    {"Sync", kOut, kAudio, kKeep, kKeep, kKeepFlags, true},
    {"Read Pos (1000s)", kOut, kAudio, kKeep, kKeep, kKeepFlags, true},
    {"# Samples (1000s)", kOut, kAudio, kKeep, kKeep, kKeepFlags, true},
    {"Max Sample ms", kParameter, kFloat, "15000", kKeep, kKeepFlags, true},
    {"Release ms", kParameter, kFloat, "5000", kKeep, kKeepFlags, true},
    {"Crossfade Mode", kParameter, kEnum, "0", "Relative,Absolute", kKeepFlags, true},
};

// Output stands last, after the two parameters, and is the one row without a module variable: its
// description must leave the variable field as it was.
const std::vector<Row> kSifterRows = {
    {"Input", kIn, kAudio, "0", kKeep, 512, true},
    {"Pitch", kIn, kAudio, "5", kKeep, kKeepFlags, true},
    {"Grain Size (ms)", kIn, kAudio, "20", "200,0,200,0", kKeepFlags, true},
    {"Grain Rate (ms)", kIn, kAudio, "20", "200,0,200,0", kKeepFlags, true},
    {"Pitch Var", kIn, kAudio, "0", kKeep, kKeepFlags, true},
    {"Grain Size Var", kIn, kAudio, "0", kKeep, kKeepFlags, true},
    {"Grain Rate Var", kIn, kAudio, "0", kKeep, kKeepFlags, true},
    {"Phase Shift", kIn, kAudio, "0", kKeep, kKeepFlags, true},
    {"Off/On", kIn, kEnum, "0", "off,on", kKeepFlags, true},
    {"Envelope Type", kIn, kEnum, "1", "None, Sine, Rectified Sine, Triangle", kKeepFlags, true},
    {"Latency Factor", kIn, kEnum, "0", "range:0,8", kKeepFlags, true},
    {"Latency (ms)", kOut, kAudio, kKeep, kKeep, kKeepFlags, true},
    {"Max Buffer (ms)", kParameter, kFloat, "500", kKeep, kKeepFlags, true},
    {"Grain Pitch", kParameter, kEnum, "0", "Fixed,Variable", kKeepFlags, true},
    {"Output", kOut, kAudio, kKeep, kKeep, 72, false},
};

// Compared by address where a field must stay unwritten, so a module that writes an equal text of
// its own would still be noticed.
const char kSentinelText[] = "sentinel";
// A made-up address that is only compared and never read through.
void* const kSentinelVariable = reinterpret_cast<void*>(intptr_t{0x1234});

// A record with every field preset to a recognisable value, so that a field the module skips can
// be told from one it writes.
PinInfoRecord Sentinel() {
  return {kSentinelVariable, -7, -7, kSentinelText, kSentinelText, kSentinelText, kKeepFlags, -9};
}

// Keeps a module library and one instance of it together. The library is declared first because
// members are destroyed in reverse order: the instance must go while the library that holds its
// code is still there.
struct Loaded {
  explicit Loaded(const char* file) : library(testpaths::Built(file)), instance(library) {}
  intptr_t Describe(int32_t index, PinInfoRecord* info) {
    return instance.Dispatch(kGetPinInfo, index, 0, info);
  }
  ModuleLibrary library;
  Instance instance;
};

// Checks each row against a freshly preset record, then that no two bound pins share a variable,
// then that indices outside the table are refused. lastIndex is the last valid index, so 27 goes
// with the 28 Loopcatch rows and 14 with the 15 Sifter rows.
void ExpectPins(Loaded& m, const std::vector<Row>& rows, uint32_t lastIndex) {
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    PinInfoRecord info = Sentinel();
    // An ASSERT, because the text comparisons below make no sense on a record the module refused
    // to fill.
    ASSERT_EQ(m.Describe(static_cast<int32_t>(i), &info), 1);
    EXPECT_STREQ(info.name, rows[i].name);
    EXPECT_EQ(info.direction, rows[i].direction);
    EXPECT_EQ(info.datatype, rows[i].datatype);
    if (rows[i].defaultValue == kKeep) {
      // Compares pointers, not characters: the field must still hold the sentinel itself.
      EXPECT_EQ(info.defaultValue, kSentinelText);
    } else {
      EXPECT_STREQ(info.defaultValue, rows[i].defaultValue);
    }
    if (rows[i].extraText == kKeep) {
      EXPECT_EQ(info.extraText, kSentinelText);
    } else {
      EXPECT_STREQ(info.extraText, rows[i].extraText);
    }
    EXPECT_EQ(info.flags, rows[i].flags);
    EXPECT_EQ(info.reserved, -9);
    if (rows[i].hasVariable) {
      EXPECT_NE(info.variable, kSentinelVariable);
      EXPECT_NE(info.variable, nullptr);
    } else {
      EXPECT_EQ(info.variable, kSentinelVariable);
    }
    // Asking twice gives the same record.
    PinInfoRecord again = Sentinel();
    m.Describe(static_cast<int32_t>(i), &again);
    // A bytewise comparison also covers the pointers, so the second answer must name the same
    // strings and the same variable, not just equal texts.
    EXPECT_EQ(std::memcmp(&info, &again, sizeof(info)), 0);
  }
  // Every pin has a variable of its own.
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size(); ++j) {
      if (rows[i].hasVariable && rows[j].hasVariable) {
        // Two pins on one variable would overwrite each other's values, as ApplyChange writes
        // through this pointer without knowing who else uses it.
        EXPECT_NE(m.instance.Pin(static_cast<int32_t>(i)).variable,
                  m.instance.Pin(static_cast<int32_t>(j)).variable);
      }
    }
  }
  // The first index past the end, two negative ones and a very large one: each must answer 0 and
  // leave the whole record as it was.
  for (int32_t index : {static_cast<int32_t>(lastIndex + 1), -1, -1000, 1 << 30}) {
    PinInfoRecord info = Sentinel();
    EXPECT_EQ(m.Describe(index, &info), 0) << index;
    PinInfoRecord untouched = Sentinel();
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0) << index;
  }
}

}  // namespace

TEST(LoopcatchDescription, ModuleInfo) {
  Loaded m("Loopcatch.sep");
  ModuleInfoRecord info{kSentinelText, kSentinelText, kSentinelText, 7};
  EXPECT_EQ(m.instance.Dispatch(kGetModuleInfo, 0, 0, &info), 1);
  EXPECT_STREQ(info.name, "Loopcatch II");
  EXPECT_STREQ(info.uniqueId, "kestrow Loopcatch II module!");
  // rfind with start position 0 can match only at the very beginning, so this tests for a prefix.
  EXPECT_EQ(std::string(info.about).rfind("Loopcatch II v0.5.1 beta\n", 0), 0u);
  EXPECT_EQ(info.flags, 512);
}

TEST(LoopcatchDescription, Pins) {
  Loaded m("Loopcatch.sep");
  ExpectPins(m, kLoopcatchRows, 27);
}

TEST(SifterDescription, ModuleInfoLeavesFlagsAlone) {
  Loaded m("Sifter.sep");
  ModuleInfoRecord info{kSentinelText, kSentinelText, kSentinelText, 7};
  EXPECT_EQ(m.instance.Dispatch(kGetModuleInfo, 0, 0, &info), 1);
  EXPECT_STREQ(info.name, "Sifter");
  EXPECT_STREQ(info.uniqueId, "kestrow Sifter module");
  // The 7 set above must survive, whereas Loopcatch replaces it with 512.
  EXPECT_EQ(info.flags, 7);
}

TEST(SifterDescription, AboutTextHasItsSections) {
  Loaded m("Sifter.sep");
  ModuleInfoRecord info{};
  m.instance.Dispatch(kGetModuleInfo, 0, 0, &info);
  const std::string about = info.about;
  EXPECT_EQ(about.rfind("Sifter module V0.9 beta\n", 0), 0u);
  // Stops here on an empty text, because back() on an empty string is undefined.
  ASSERT_FALSE(about.empty());
  EXPECT_EQ(about.back(), '\n');
  EXPECT_EQ(about.find('\r'), std::string::npos);
  // After the credits an empty line, then the quick help.
  const size_t help = about.find("\n\n");
  ASSERT_NE(help, std::string::npos);
  const size_t inputs = about.find("\nInputs:\n");
  const size_t outputs = about.find("\nOutputs:\n");
  const size_t parameters = about.find("\nParameters:\n");
  ASSERT_NE(inputs, std::string::npos);
  // npos is the largest size_t, so a missing Outputs heading fails the next comparison, but a
  // missing Parameters heading would pass it and needs the separate check that follows.
  ASSERT_LT(inputs, outputs);
  ASSERT_LT(outputs, parameters);
  ASSERT_NE(parameters, std::string::npos);
  // Each pin has one entry, in pin-table order within its section.
  size_t pos = inputs;
  const size_t sectionEnd[] = {outputs, parameters, about.size()};
  for (const Row& row : kSifterRows) {
    const size_t section = row.direction == kIn ? 0 : row.direction == kOut ? 1 : 2;
    // The leading tab and the trailing dash make the name match as a whole: the search for Pitch
    // does not stop at Pitch Var or Grain Pitch.
    const size_t at = about.find("\t" + std::string(row.name) + " - ", pos);
    ASSERT_NE(at, std::string::npos) << row.name;
    EXPECT_LT(at, sectionEnd[section]) << row.name;
    EXPECT_GT(at, section == 0 ? inputs : section == 1 ? outputs : parameters) << row.name;
    // Parameters leave the position alone, because the Output row follows them in the table while
    // its entry belongs to the earlier Outputs section.
    if (section == 0 || row.direction == kOut) pos = at;
    // Goes back to the section heading, from where the parameters and the last row, Output, are
    // then searched.
    if (row.direction == kOut && std::string(row.name) == "Latency (ms)") pos = outputs;
  }
}

TEST(SifterDescription, Pins) {
  Loaded m("Sifter.sep");
  ExpectPins(m, kSifterRows, 14);
}
