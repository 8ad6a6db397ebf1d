/*
 * Builds the paths tests use from the macros KESTROW_BUILD_DIR and KESTROW_SOURCE_DIR, spelled for
 * the platform by Native.
 */
#include "TestPaths.h"

#include <filesystem>

namespace testpaths {

namespace {

// On Windows "/a/b" becomes "Z:\a\b"; elsewhere the path returns unchanged.
std::string Native(std::string path) {
#if defined(_WIN32)
  // Under wine the Linux file system is drive Z:.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

}  // namespace

std::string Built(const std::string& name) { return Native(std::string(KESTROW_BUILD_DIR) + "/" + name); }

std::string Source(const std::string& relative) {
  return Native(std::string(KESTROW_SOURCE_DIR) + "/" + relative);
}

std::string Scratch() {
  // Initialized once per run; files already in the folder stay.
  static const std::string dir = [] {
    std::string d = std::string(KESTROW_BUILD_DIR) + "/scratch";
    std::filesystem::create_directories(Native(d));
    return Native(d);
  }();
  return dir;
}

std::string FreshFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(Scratch()) / name;
  // A folder that does not exist yet is no error here.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace testpaths
