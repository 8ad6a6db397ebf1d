// Which file lies at a path, to tell a file put there later from the one
// seen before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace modhost {

// Device and inode, with the change times and size so that an inode number
// used again still tells files apart.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changed = 0;   // ns
  int64_t modified = 0;  // ns
  uint64_t size = 0;     // bytes
  bool operator==(const FileIdentity&) const = default;
  // The regular file at `path`, or none.
  static std::optional<FileIdentity> Of(const std::string& path);
};

}  // namespace modhost
