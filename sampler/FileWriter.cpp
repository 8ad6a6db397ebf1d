// 32-bit Linux: stdio writes files over 2 GiB.
#if defined(__linux__) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "FileWriter.h"

#include <atomic>
#include <cstdint>

#include "FileAccess.h"

namespace {

constexpr int kPartNameAttempts = 64;
// Numbers the saves of one process; with the process number it makes the
// temporary names unique across processes.
std::atomic<uint32_t> partCounter{0};
constexpr uint64_t kSavesPerProcess = 1000000;

}  // namespace

bool FileWriter::Create(const std::string& path) {
  if (created || path.empty()) return false;
  created = true;
  target = path;
  FileAccess::RemoveStaleParts(target);
  for (int attempt = 0; attempt < kPartNameAttempts && file == nullptr; ++attempt) {
    const std::string candidate = FileAccess::PartPath(
        target, FileAccess::ProcessNumber() * kSavesPerProcess + partCounter.fetch_add(1) % kSavesPerProcess);
    file = FileAccess::CreatePart(candidate);
    if (file != nullptr) part = candidate;
  }
  return file != nullptr;
}

bool FileWriter::Write(const void* bytes, std::size_t count) {
  if (file == nullptr) return false;
  if (count > 0 && std::fwrite(bytes, 1, count, file) != count) failed = true;
  return !failed;
}

bool FileWriter::Commit() {
  if (file == nullptr) return false;
  // A file that lost any byte is not put in place: the old file stays.
  bool complete = !failed && !std::ferror(file) && FileAccess::FlushToDisk(file);
#ifdef _WIN32
  // An open file cannot be moved: closed first.
  complete = std::fclose(file) == 0 && complete;
  complete = complete && FileAccess::MayReplace(target) && FileAccess::PutInPlace(part, target);
  if (!complete) std::remove(part.c_str());
#else
  // Put in place while its lock still keeps other saves' clean-up away.
  complete = complete && FileAccess::MayReplace(target) && FileAccess::PutInPlace(part, target);
  if (!complete) std::remove(part.c_str());
  complete = std::fclose(file) == 0 && complete;
#endif
  file = nullptr;
  return complete;
}

void FileWriter::Abort() {
  if (file == nullptr) return;
  std::fclose(file);
  file = nullptr;
  std::remove(part.c_str());
}
