// The user's guide keeps up with the modules: its pin table for each module
// has one row per pin the module describes, and no row for a pin it does not,
// and says of each pin what the module's pin table (pins/) says: its kind,
// its unit and range, its default;
// every picture the guide shows is in the repository. It travels in the
// archives, where there is no build folder, so it names none; it gives the
// licence that LICENSE holds, and it and CHANGELOG.md name the release of the
// top CMakeLists.txt's project line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../pins/KnownTables.h"
#include "Instance.h"
#include "ListItems.h"
#include "ModuleLibrary.h"
#include "TestPaths.h"
#include "TextParts.h"

using namespace modhost;

namespace {

std::vector<std::string> GuideLines() {
  std::ifstream in(testpaths::Source("docs/guide.md"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string FileText(const std::string& path) {
  std::ifstream in(testpaths::Source(path));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of the table rows under `heading`, up to the next heading; the
// header row and the rule below it are left out.
std::vector<std::vector<std::string>> TableCells(const std::vector<std::string>& lines,
                                                 const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  size_t i = 0;
  while (i < lines.size() && lines[i] != heading) ++i;
  int row = 0;
  for (++i; i < lines.size() && lines[i].rfind('#', 0) != 0; ++i) {
    if (lines[i].rfind('|', 0) != 0) continue;
    if (row++ < 2) continue;
    std::vector<std::string> cells;
    for (const std::string& cell : Split(lines[i].substr(1, lines[i].rfind('|') - 1), '|')) {
      cells.push_back(Trimmed(cell));
    }
    rows.push_back(cells);
  }
  return rows;
}

// The first cell of each of those rows.
std::vector<std::string> TableNames(const std::vector<std::string>& lines, const std::string& heading) {
  std::vector<std::string> names;
  for (const std::vector<std::string>& cells : TableCells(lines, heading)) names.push_back(cells.front());
  return names;
}

struct Case {
  const char* file;
  const char* heading;
  const pins::Table* table;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.file; }

class GuidePinTable : public testing::TestWithParam<Case> {};

TEST_P(GuidePinTable, HasOneRowPerDescribedPin) {
  ModuleLibrary library(testpaths::Built(GetParam().file));
  const ModuleDescription description = Instance::ReadDescription(library);
  ASSERT_FALSE(description.pins.empty());
  const std::vector<std::string> rows = TableNames(GuideLines(), GetParam().heading);
  const std::multiset<std::string> named(rows.begin(), rows.end());
  std::set<std::string> described;
  for (const PinDescription& pin : description.pins) {
    described.insert(pin.name);
    EXPECT_EQ(named.count(pin.name), 1u) << "pin \"" << pin.name << "\" under " << GetParam().heading;
  }
  for (const std::string& row : rows) {
    EXPECT_EQ(described.count(row), 1u) << "row \"" << row << "\" names no pin of " << GetParam().file;
  }
}

// The words the guide's "kind" column uses for each kind of pin.
std::string KindWords(const pins::Row& row) {
  switch (row.kind) {
    case pins::Kind::kSignalIn:
      return "audio in";
    case pins::Kind::kSignalOut:
      return (row.flags & pins::kFlagSelfDuplicating) != 0 ? "audio out, self-duplicating" : "audio out";
    case pins::Kind::kLevelIn:
      return "signal in";
    case pins::Kind::kLevelOut:
      return "signal out";
    case pins::Kind::kList:
      return "list";
    case pins::Kind::kListParameter:
      return "list parameter";
    case pins::Kind::kFloatParameter:
      return "parameter";
    case pins::Kind::kFile:
      return "text";
  }
  return "?";
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Whether the pin's values mean milliseconds: its own unit, or (1 V per ms)
// its port's.
bool InMs(const pins::Row& row) {
  return row.unit == pins::Unit::kMilliseconds || row.port.unit == pins::Unit::kMilliseconds;
}

// A list's items as the guide lists them: the labels, or "LOW to HIGH".
std::string ItemsText(const modhost::ListItems& items) {
  if (items.Items().empty()) return std::to_string(items.Lowest()) + " to " + std::to_string(items.Highest());
  std::vector<std::string> labels;
  for (const modhost::ListItems::Item& item : items.Items()) labels.push_back(item.label);
  return Join(labels);
}

// The guide's default for the row: a list's item, a level in V or ms, a
// number or text as it is; nothing for an output.
std::string DefaultText(const pins::Row& row) {
  if (row.defaultValue == nullptr) return "";
  if (row.kind == pins::Kind::kList || row.kind == pins::Kind::kListParameter) {
    const modhost::ListItems items(row.extraText);
    for (const modhost::ListItems::Item& item : items.Items()) {
      if (std::to_string(item.value) == row.defaultValue) return item.label;
    }
    return row.defaultValue;
  }
  if (pins::Datatype(row.kind) == pins::kDatatypeAudio)
    return row.defaultValue + std::string(InMs(row) ? " ms" : " V");
  return row.defaultValue;
}

// Row by row in the table's order: the pin's name, its kind, its unit (ms or
// volts) and range (a list's items, an audio pin's range text, a held
// parameter's ceiling) and its default.
TEST_P(GuidePinTable, SaysWhatThePinTableSays) {
  const pins::Table& table = *GetParam().table;
  const std::vector<std::vector<std::string>> rows = TableCells(GuideLines(), GetParam().heading);
  ASSERT_EQ(rows.size(), table.size);
  for (const pins::Row& row : table) {
    const std::vector<std::string>& cells = rows[static_cast<size_t>(row.index)];
    ASSERT_EQ(cells.size(), 5u) << row.name;
    const std::string& unit = cells[2];
    EXPECT_EQ(cells[0], row.name);
    EXPECT_EQ(cells[1], KindWords(row)) << row.name;
    EXPECT_EQ(cells[3], DefaultText(row)) << row.name;
    if (row.kind == pins::Kind::kList || row.kind == pins::Kind::kListParameter) {
      EXPECT_PRED2(StartsWith, unit, ItemsText(modhost::ListItems(row.extraText))) << row.name;
    } else if (row.kind != pins::Kind::kFile) {
      EXPECT_TRUE(InMs(row) ? StartsWith(unit, "ms") : unit.find(" V") != std::string::npos) << row.name;
    }
    const std::vector<std::string> range = Split(row.extraText != nullptr ? row.extraText : "", ',');
    if (pins::Datatype(row.kind) == pins::kDatatypeAudio && range.size() == 4) {
      const std::string span =
          InMs(row) ? range[1] + " to " + range[0] : range[1] + " V to " + range[0] + " V";
      EXPECT_NE(unit.find(span), std::string::npos) << row.name << ": " << span;
    }
    if (row.Has(pins::kHeld)) {
      EXPECT_NE(unit.find(std::to_string(static_cast<int>(row.port.maximum))), std::string::npos) << row.name;
    }
  }
}

// The table the guide is checked against is the module's own: the built
// module finds it by the unique id it describes and describes every pin as
// its row does.
TEST_P(GuidePinTable, ChecksTheTableTheModuleDescribes) {
  ModuleLibrary library(testpaths::Built(GetParam().file));
  const ModuleDescription d = Instance::ReadDescription(library);
  ASSERT_EQ(pins::FindTable(d.uniqueId.c_str()), GetParam().table);
  ASSERT_EQ(d.pins.size(), GetParam().table->size);
  for (const PinDescription& p : d.pins) {
    EXPECT_TRUE(pins::Describes((*GetParam().table)[static_cast<size_t>(p.index)], p.name.c_str(),
                                p.direction, p.datatype, p.defaultValue.c_str(), p.extraText.c_str(),
                                p.flags))
        << p.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, GuidePinTable,
                         testing::Values(Case{"Loopcatch.sep", "### Loopcatch's pins", &pins::kLoopcatch},
                                         Case{"Sifter.sep", "### Sifter's pins", &pins::kSifter}));

TEST(Guide, ShowsOnlyPicturesThatExist) {
  int pictures = 0;
  for (const std::string& line : GuideLines()) {
    const size_t open = line.find("](");
    if (line.rfind("![", 0) != 0 || open == std::string::npos) continue;
    const std::string target = line.substr(open + 2, line.find(')', open) - open - 2);
    EXPECT_TRUE(std::filesystem::is_regular_file(testpaths::Source("docs/" + target))) << target;
    ++pictures;
  }
  EXPECT_GT(pictures, 0);
}

TEST(Guide, NamesNoPathInTheBuildTree) {
  const std::vector<std::string> lines = GuideLines();
  ASSERT_FALSE(lines.empty());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("build/"), std::string::npos) << "docs/guide.md:" << i + 1 << ": " << lines[i];
  }
}

TEST(Guide, GivesTheMitLicenceOfTheLicenceFile) {
  const std::string licence = FileText("LICENSE");
  EXPECT_EQ(licence.rfind("MIT License\n", 0), 0u);
  EXPECT_NE(licence.find("Copyright (c) 2026 the Kestrow team"), std::string::npos);
  const std::vector<std::string> lines = GuideLines();
  const auto heading = std::find(lines.begin(), lines.end(), "## Licence");
  ASSERT_NE(heading, lines.end()) << "no \"## Licence\" section";
  std::string section;
  for (auto line = heading + 1; line != lines.end() && line->rfind('#', 0) != 0; ++line)
    section += *line + " ";
  EXPECT_NE(section.find("MIT licence"), std::string::npos) << section;
  EXPECT_NE(section.find("2026 the Kestrow team"), std::string::npos) << section;
  EXPECT_NE(section.find("`LICENSE`"), std::string::npos) << section;
}

TEST(Guide, AndTheChangesNameTheProjectsRelease) {
  const std::string project = FileText("CMakeLists.txt");
  const std::string line = "project(Kestrow VERSION ";
  const size_t at = project.find(line);
  ASSERT_NE(at, std::string::npos);
  const size_t from = at + line.size();
  const std::string version = project.substr(from, project.find(' ', from) - from);
  ASSERT_FALSE(version.empty());
  std::string guide;
  for (const std::string& text : GuideLines()) guide += text + " ";
  EXPECT_NE(guide.find("release " + version + "."), std::string::npos) << version;
  EXPECT_NE(FileText("CHANGELOG.md").find("\n## " + version + " "), std::string::npos) << version;
}

}  // namespace
