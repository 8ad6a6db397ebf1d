// 32-bit Linux: open and stat reach files over 2 GiB.
#if defined(__linux__) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "FileAccess.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Temporary files of a save are named after the target in its folder:
// "~" + the target's name + "." + a number of the process and the save +
// ".part", so a later save of the same target finds what killed ones left.
constexpr char kPartPrefix[] = "~";
constexpr char kPartSuffix[] = ".part";
#ifdef _WIN32
// A temporary file not written to for this long belongs to no running save
// (one writes at least every few milliseconds until it is put in place).
constexpr auto kStalePartAge = std::chrono::seconds(10);
// A file another program (or the system, just after a replacement) holds
// open without sharing its deletion cannot be replaced or opened for that
// moment: the replacement and the opening try again, this long at most.
constexpr auto kLockedWait = std::chrono::seconds(2);
constexpr auto kLockedRetry = std::chrono::milliseconds(2);

bool Locked(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}
#endif

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\:");
#else
  const std::size_t slash = path.find_last_of('/');
#endif
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `entry` (a file name) is a temporary file of a save to `name`.
bool IsPartOf(const std::string& entry, const std::string& name) {
  const std::string head = kPartPrefix + name + ".";
  const std::size_t tail = sizeof kPartSuffix - 1;
  if (entry.size() <= head.size() + tail || entry.compare(0, head.size(), head) != 0 ||
      entry.compare(entry.size() - tail, tail, kPartSuffix) != 0) {
    return false;
  }
  for (std::size_t i = head.size(); i < entry.size() - tail; ++i) {
    if (entry[i] < '0' || entry[i] > '9') return false;
  }
  return true;
}

}  // namespace

namespace FileAccess {

std::string PartPath(const std::string& path, uint64_t number) {
  std::string folder;
  std::string name;
  SplitPath(path, folder, name);
  return folder + kPartPrefix + name + "." + std::to_string(number) + kPartSuffix;
}

// Removes the temporary files that earlier saves of `path` left behind (a
// save killed part-way). A save still running keeps its own: on POSIX it
// holds a lock on its file, on Windows its file cannot be removed while open
// and is being written.
void RemoveStaleParts(const std::string& path) {
  std::string folder;
  std::string name;
  SplitPath(path, folder, name);
  std::error_code error;
  const std::filesystem::path where =
      folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  for (std::filesystem::directory_iterator it(where, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (!IsPartOf(entry, name)) continue;
    const std::string part = folder + entry;
#ifdef _WIN32
    std::error_code timeError;
    const auto written = std::filesystem::last_write_time(it->path(), timeError);
    if (timeError || std::filesystem::file_time_type::clock::now() - written < kStalePartAge) continue;
    std::remove(part.c_str());
#else
    const int fd = open(part.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(part.c_str());
    }
    close(fd);
#endif
  }
}

// Creates the temporary file at `part`, failing if anything is there, and
// marks it as in use by a running save. Null when the name is taken.
FILE* CreatePart(const std::string& part) {
#ifdef _WIN32
  const int fd = _open(part.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    _close(fd);
    std::remove(part.c_str());
  }
  return file;
#else
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  // A cleaner may have taken the new file for a stale one before the lock:
  // then it is gone, and another name is tried.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &info) != 0 || info.st_nlink == 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    unlink(part.c_str());
    close(fd);
  }
  return file;
#endif
}

uint64_t ProcessNumber() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<uint64_t>(getpid());
#endif
}

// Puts the complete file `from` in place of `to` in one step: `to` is either
// the old file or the new one, never missing, whatever fails.
bool PutInPlace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // A reader that does not share deletion (most programs' way of opening a
  // file) keeps the target from being replaced while it has it open.
  const auto giveUp = std::chrono::steady_clock::now() + kLockedWait;
  for (;;) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
      return true;
    if (!Locked(GetLastError()) || std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(kLockedRetry);
  }
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Hands everything written to the operating system and waits until it is on
// the disk, so that the file put in place is never an empty shell after a crash.
bool FlushToDisk(FILE* file) {
  if (std::fflush(file) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

// Opens `path` for reading only if it is a regular file; anything else (a
// folder, a device, a named pipe, whose opening may wait for a writer) is
// refused without blocking. Null when refused or missing.
FILE* OpenRegularFile(const char* path, bool mayWait) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return nullptr;
  // Shared for deletion too, so that a save may replace the file while it is
  // read (the reader keeps the old one); a file the system holds for a moment
  // just after a replacement is tried again.
  const auto giveUp = std::chrono::steady_clock::now() + kLockedWait;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (;;) {
    handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    if (!mayWait || !Locked(GetLastError()) || std::chrono::steady_clock::now() >= giveUp) return nullptr;
    std::this_thread::sleep_for(kLockedRetry);
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) _close(fd);
  return file;
#else
  (void)mayWait;  // a replacement never locks a file here
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
#endif
}

// Whether a save may put its file at `path`: nothing is there, or a regular file.
bool MayReplace(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
  return true;
#else
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
#endif
}

}  // namespace FileAccess
