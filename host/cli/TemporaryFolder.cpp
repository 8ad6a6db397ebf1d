/*
 * Keeps a private folder for sound passing through standard input or output: the constructor makes
 * it, the copying methods move whole streams, and the destructor deletes it.
 */
#include "TemporaryFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "UsageError.h"

namespace modhost {

TemporaryFolder::TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/modhost-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw UsageError("cannot make a temporary folder like '" + pattern + "' (set TMPDIR)");
  }
  path = name.data();
}

TemporaryFolder::~TemporaryFolder() {
  // Taking an error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string TemporaryFolder::TakeStandardInput(const std::string& name) const {
  const std::string file = File(name);
  std::ofstream out(file, std::ios::binary);
  out << std::cin.rdbuf();
  // Inserting an empty stream buffer sets `out` to failed, so empty input throws too.
  if (!out.flush() || std::cin.bad()) throw UsageError("cannot read the sound file on standard input");
  return file;
}

void TemporaryFolder::CopyToStandardOutput(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::cout.flush();
  std::cout << in.rdbuf();
  // `in` is in a failed state when the file could not be opened.
  if (!in || !std::cout.flush()) throw UsageError("cannot write the sound file to standard output");
}

}  // namespace modhost
