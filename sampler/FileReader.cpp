// 32-bit Linux: stdio opens files over 2 GiB and moves past that mark.
#if defined(__linux__) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "FileReader.h"

#include "FileAccess.h"

namespace {

// fseek takes a long, 32 bits on the 32-bit targets: long moves go in steps.
constexpr uint64_t kSeekStep = 0x40000000;

}  // namespace

FileReader::~FileReader() { Close(); }

bool FileReader::Open(const char* path, bool mayWait) {
  if (opened || path == nullptr) return false;
  file = FileAccess::OpenRegularFile(path, mayWait);
  opened = file != nullptr;
  return opened;
}

void FileReader::Close() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
}

std::size_t FileReader::Read(void* into, std::size_t bytes) {
  return file != nullptr ? std::fread(into, 1, bytes, file) : 0;
}

bool FileReader::Skip(uint64_t bytes) {
  if (file == nullptr) return false;
  while (bytes > 0) {
    const uint64_t step = bytes < kSeekStep ? bytes : kSeekStep;
    if (std::fseek(file, static_cast<long>(step), SEEK_CUR) != 0) return false;
    bytes -= step;
  }
  return true;
}

bool FileReader::Seek(uint64_t offset) {
  return file != nullptr && std::fseek(file, 0, SEEK_SET) == 0 && Skip(offset);
}

bool FileReader::Failed() const { return file == nullptr || std::ferror(file) != 0; }
