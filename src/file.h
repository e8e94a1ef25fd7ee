// The file system calls the tool makes on its own account, each reporting
// failures as the system's reason.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <time.h>

#include "result.h"

namespace hw {

// The whole file, or "open PATH: REASON" / "read PATH: REASON". A file of
// more than limit bytes, or one that never ends (/dev/zero), is refused with
// "read PATH: file too large" after limit + 1 bytes.
Result<std::string> readFile(const std::string& path, std::size_t limit);

// What tells one state of a file from another: a file that was written,
// truncated or replaced since has another mark.
struct FileMark {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{}; // st_ctim: any write or truncation moves it
  bool regular = false;
};

// The file's mark, or nothing when there is no file at path.
std::optional<FileMark> fileMark(const std::string& path);

bool sameMark(const std::optional<FileMark>& a, const std::optional<FileMark>& b);

// An exclusive flock on a folder, held until the lock goes out of scope.
// Runs of the tool that lock the same folder wait for each other; a folder
// that cannot be opened or locked is simply not locked.
struct FolderLock {
  int fd = -1;
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
};

} // namespace hw
