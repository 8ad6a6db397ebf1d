/*
 * Reads what stat reports for a path into an identity; symbolic links are followed, so a link is
 * described by its target, and a failed stat or non-regular file gives nullopt.
 */
#include "FileIdentity.h"

#include <sys/stat.h>

namespace modhost {

std::optional<FileIdentity> FileIdentity::Of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.size = static_cast<uint64_t>(st.st_size);
  return id;
}

}  // namespace modhost
