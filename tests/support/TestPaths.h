// Where tests find the built modules, the sources and a scratch folder.
#pragma once

#include <string>

namespace testpaths {

// A file at the top of this build's folder (the .sep files), as the host's
// platform spells paths.
std::string Built(const std::string& name);
// A file below the source tree.
std::string Source(const std::string& relative);
// A fresh scratch folder for this test program (created on first use).
std::string Scratch();
// The folder `name` below Scratch(), emptied: removed with what it holds and
// made again.
std::string FreshFolder(const std::string& name);

}  // namespace testpaths
