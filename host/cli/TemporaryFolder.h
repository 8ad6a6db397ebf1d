// A folder of modhost's own under $TMPDIR (or /tmp) for a sound file read
// from standard input or written to standard output ("-"), removed with
// what it holds when the object goes, also when the run fails or is stopped.
#pragma once

#include <string>

namespace modhost {

class TemporaryFolder {
 public:
  // Throws UsageError when the folder cannot be made.
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // The path of `name` in the folder.
  std::string File(const std::string& name) const { return path + "/" + name; }
  // Standard input, read to its end, as the file `name` in the folder; its
  // path. Throws UsageError.
  std::string TakeStandardInput(const std::string& name) const;
  // The file's bytes to standard output. Throws UsageError.
  static void CopyToStandardOutput(const std::string& file);

 private:
  std::string path;
};

}  // namespace modhost
