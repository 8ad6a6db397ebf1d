// The user's guide keeps up with the modules: its pin table for each module
// has one row per pin the module describes, and no row for a pin it does not;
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

#include "Instance.h"
#include "ModuleLibrary.h"
#include "TestPaths.h"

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

// The first cells of the table rows under `heading`, up to the next heading;
// the header row and the rule below it are left out.
std::vector<std::string> TableNames(const std::vector<std::string>& lines, const std::string& heading) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < lines.size() && lines[i] != heading) ++i;
  int row = 0;
  for (++i; i < lines.size() && lines[i].rfind('#', 0) != 0; ++i) {
    if (lines[i].rfind('|', 0) != 0) continue;
    if (row++ < 2) continue;
    names.push_back(Trimmed(lines[i].substr(1, lines[i].find('|', 1) - 1)));
  }
  return names;
}

struct Case {
  const char* file;
  const char* heading;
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

INSTANTIATE_TEST_SUITE_P(Modules, GuidePinTable,
                         testing::Values(Case{"Loopcatch.sep", "### Loopcatch's pins"},
                                         Case{"Sifter.sep", "### Sifter's pins"}));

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
