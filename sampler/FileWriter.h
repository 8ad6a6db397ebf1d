// One file being written in place of another: created as an exclusive
// temporary file beside the target (FileAccess::PartPath, after removing what
// saves killed part-way left), filled with bytes, then either committed
// (flushed, on the disk, and put in place of the target in one step, so the
// target is always the old file or the new one, whole) or aborted (the
// temporary removed, the target as it was). A writer that is destroyed
// before Commit aborts.
//
// [any] One object is used by one thread at a time: the save worker
// ([worker]) or a host's state save ([host]); never [audio] (file work).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter() { Abort(); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Creates the temporary file for the target `path`. Once per object: false when it
  // cannot be created (an empty target, a missing folder, no right to write)
  // or the object created one before.
  bool Create(const std::string& path);
  // Appends `count` bytes; false when any byte was refused (a full disk), and
  // then Commit fails too.
  bool Write(const void* bytes, std::size_t count);
  // Puts the file in place of the target. True when every byte written is on
  // the disk and the file is in place; otherwise the temporary is removed
  // and the target stays as it was. On Windows the replacement is tried
  // again for 2 s at most while a reader holds the target locked.
  bool Commit();
  // Removes the temporary file; the target stays as it was.
  void Abort();

 private:
  FILE* file = nullptr;  // open from Create to Commit or Abort
  std::string target;
  std::string part;     // the temporary file's path
  bool failed = false;  // a write lost bytes
  bool created = false;
};
