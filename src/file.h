// The file system calls the tool makes on its own account, each reporting
// failures as the system's reason.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "result.h"

namespace hw {

// A descriptor of the tool's own, closed when it goes out of scope. Its
// files are only read, or synced before they are closed, so close has
// nothing left to report.
struct OwnedFd {
  int fd;
  explicit OwnedFd(int opened) : fd(opened) {}
  ~OwnedFd() {
    if (fd >= 0) {
      static_cast<void>(close(fd));
    }
  }
  OwnedFd(OwnedFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&&) = delete;
};

// Whether a file that was opened may be read: nothing, or why not. It is
// judged on what was opened, after any link.
using FileCheck = std::function<Status(int fd, const struct stat& st)>;

// The whole file, or "open PATH: REASON" / "read PATH: REASON". Only a
// regular file is read: the open never blocks (a FIFO), and a folder, FIFO
// or device is refused at once ("is a directory", "not a regular file"), as
// is one that accept refuses. A file of more than limit bytes is refused with
// "read PATH: file too large" after limit + 1 bytes, whatever its size says.
Result<std::string> readFile(const std::string& path, std::size_t limit,
                             const FileCheck& accept = nullptr);

// readFile for a file already open at fd, path naming it in messages.
Result<std::string> readOpened(const std::string& path, int fd, std::size_t limit,
                               const FileCheck& accept = nullptr);

// Appends what fd holds to bytes, to its end or until bytes holds more than
// limit; 0, or the error number of the read that failed.
[[nodiscard]] int readInto(int fd, std::size_t limit, std::string& bytes);

// What stands at a path, a link not followed.
enum class Entry { None, Regular, Link, Other };
Entry entryAt(const std::string& path);

// A folder held open, so that the calls below reach this folder even if its
// path is moved or replaced meanwhile. A folder that its user may search but
// not read is held by path alone (O_PATH): it can be neither locked nor
// synced itself. fd is -1 when the folder cannot be reached; openError says
// why.
struct Folder {
  int fd = -1;
  bool readable = false;
  int openError = 0;
  explicit Folder(const std::string& path);
  // A folder already held, read or by path alone.
  explicit Folder(OwnedFd&& held);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

// Takes an exclusive flock on the folder, held until it is closed (by every
// process that shares the descriptor): runs of the tool that lock the same
// folder wait for each other. While another holds it, stopWaiting is asked,
// again and again, whether to give up; it is the one to wait a little
// between the tries. A folder that cannot be locked (one that its user may
// not read, a file system without locks) is simply not locked.
enum class Lock { Taken, GaveUp, Unlockable };
[[nodiscard]] Lock lockFolder(const Folder& folder, const std::function<bool()>& stopWaiting);

// The names in the folder, "." and ".." left out; none when it cannot be read.
std::vector<std::string> namesIn(const Folder& folder);

// The calls below name entries of the folder; each returns 0 or the error
// number.

// What stands at a name, a link not followed.
Entry entryIn(const Folder& folder, const std::string& name);

// Whether the name shows, not through a link, the very file that fd holds.
[[nodiscard]] bool showsFile(const Folder& folder, const std::string& name, int fd);

// Renames from to to, in one step, replacing a file or a link at to.
[[nodiscard]] int renameIn(const Folder& folder, const std::string& from, const std::string& to);

// Removes the entry at name, never a folder.
[[nodiscard]] int removeIn(const Folder& folder, const std::string& name);

// Makes a new, empty file at name, mode 0600, held open for writing in file:
// never through a link, never over anything that stands there (EEXIST), and
// nothing blocks on it.
[[nodiscard]] int createIn(const Folder& folder, const std::string& name, OwnedFd& file);

// Makes the file that fd holds, just written, durable, its data and size,
// once the name still shows that very file: a link there fails (ELOOP), so
// does anything but a file (EINVAL, EISDIR) and another file (ESTALE), and
// nothing blocks on it.
[[nodiscard]] int syncFileIn(const Folder& folder, const std::string& name, int fd);

// Makes the folder's entries durable; for a folder that cannot be read,
// through the file at name, the whole file system that holds it.
[[nodiscard]] int syncFolder(const Folder& folder, const std::string& name);

} // namespace hw
