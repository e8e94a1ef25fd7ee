// The file system calls the tool makes on its own account, each reporting
// failures as the system's reason.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "result.h"

namespace hw {

// The whole file, or "open PATH: REASON" / "read PATH: REASON". A file of
// more than limit bytes, or one that never ends (/dev/zero), is refused with
// "read PATH: file too large" after limit + 1 bytes. Unless othersMayWrite,
// a file that others than its owner and group may write (judged on what was
// opened, after any link) is refused unread: "open PATH: writable by other
// users".
Result<std::string> readFile(const std::string& path, std::size_t limit,
                             bool othersMayWrite = true);

// What stands at a path, a link not followed.
enum class Entry { None, Regular, Link, Other };
Entry entryAt(const std::string& path);

// rename(2): "rename FROM TO: REASON" on failure.
std::optional<std::string> renameFile(const std::string& from, const std::string& to);

// Makes a file that was just written durable: its data, then its entry in
// folder. When the folder cannot be opened (a folder its user may write but
// not read), the whole file system is synced instead. "sync PATH: REASON"
// on failure.
std::optional<std::string> syncToDisk(const std::string& file, const std::string& folder);

// An exclusive flock on a folder, held until the lock goes out of scope.
// Runs of the tool that lock the same folder wait for each other. While
// another holds it, stopWaiting is asked, again and again, whether to give
// up; it is the one to wait a little between the tries. A folder that cannot
// be opened or locked is simply not locked.
struct FolderLock {
  int fd = -1;         // open while the lock is held
  bool gaveUp = false; // stopWaiting said so
  FolderLock(const std::string& folder, const std::function<bool()>& stopWaiting);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
};

} // namespace hw
