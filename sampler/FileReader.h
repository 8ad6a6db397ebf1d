// A sample file open for reading, as a WaveSource for Wavefile. The loaders
// keep the object after the load, so the file stays open (shared for
// deletion on Windows, so a save may still replace it) until the next load
// or save drops it; an object that opened nothing stands for a take whose
// points come from a file none the less (a save's placeholder, a file the
// LV2 form decoded).
//
// [any] One object is used by one thread at a time; a load runs on [worker]
// or, for a "File Name" change, on [audio] (no waiting then, see Open).
#pragma once

#include <cstdio>

#include "WaveSource.h"

class FileReader final : public WaveSource {
 public:
  FileReader() = default;
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens the regular file at `path` (FileAccess::OpenRegularFile, which
  // says what `mayWait` does). Once per object: false when the file cannot
  // be opened, `path` is null or the object was opened before.
  bool Open(const char* path, bool mayWait = true);
  // Closes the file early (one found unusable need not stay open).
  void Close();

  std::size_t Read(void* into, std::size_t bytes) override;
  bool Skip(uint64_t bytes) override;
  bool Seek(uint64_t offset) override;
  bool Failed() const override;

 private:
  FILE* file = nullptr;
  bool opened = false;  // Open succeeded once
};
