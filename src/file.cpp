#include "file.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

namespace hw {

Result<std::string> readFile(const std::string& path, std::size_t limit, const FileCheck& accept) {
  // A FIFO put at the name never holds the open, nor a device the terminal.
  const OwnedFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) {
    return fail("open " + path + ": " + reasonText(errno));
  }
  return readOpened(path, file.fd, limit, accept);
}

Result<std::string> readOpened(const std::string& path, int fd, std::size_t limit,
                               const FileCheck& accept) {
  std::string bytes;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return fail("open " + path + ": " + reasonText(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail("open " + path + ": " +
                (S_ISDIR(st.st_mode) ? reasonText(EISDIR) : std::string("not a regular file")));
  }
  if (accept) {
    if (Status ok = accept(fd, st); !ok.ok()) {
      return fail("open " + path + ": " + ok.error());
    }
  }
  if (st.st_size > 0) {
    // The size says how much to expect, never more than the limit allows.
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), limit + 1));
  }
  if (int e = readInto(fd, limit, bytes)) {
    return fail("read " + path + ": " + reasonText(e));
  }
  if (bytes.size() > limit) {
    return fail("read " + path + ": " + reasonText(EFBIG));
  }
  return bytes;
}

int readInto(int fd, std::size_t limit, std::string& bytes) {
  char buf[65536];
  while (bytes.size() <= limit) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, limit + 1 - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      return 0;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  return 0;
}

namespace {

Entry entryOf(int dir, const std::string& name) {
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Entry::None;
  }
  if (S_ISREG(st.st_mode)) {
    return Entry::Regular;
  }
  return S_ISLNK(st.st_mode) ? Entry::Link : Entry::Other;
}

} // namespace

Entry entryAt(const std::string& path) { return entryOf(AT_FDCWD, path); }

Folder::Folder(const std::string& path) {
  fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  readable = fd >= 0;
  if (fd < 0 && errno == EACCES) {
    fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  openError = fd < 0 ? errno : 0;
}

Folder::Folder(OwnedFd&& held) : fd(held.fd) {
  held.fd = -1;
  const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  readable = flags >= 0 && (flags & O_PATH) == 0;
}

Folder::~Folder() {
  if (fd >= 0) {
    // Closing ends the lock too; nothing was written through it.
    static_cast<void>(close(fd));
  }
}

Lock lockFolder(const Folder& folder, const std::function<bool()>& stopWaiting) {
  if (!folder.readable) {
    return Lock::Unlockable;
  }
  // Never blocked in flock: a wait that can be given up must come back to ask.
  while (flock(folder.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      if (stopWaiting()) {
        return Lock::GaveUp;
      }
    } else if (errno != EINTR) {
      return Lock::Unlockable;
    }
  }
  return Lock::Taken;
}

std::vector<std::string> namesIn(const Folder& folder) {
  std::vector<std::string> names;
  if (!folder.readable) {
    return names;
  }
  // A descriptor of its own: closedir closes it, and the folder's stays.
  DIR* dir = fdopendir(openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  // Only read: nothing is left to report on close.
  static_cast<void>(closedir(dir));
  return names;
}

Entry entryIn(const Folder& folder, const std::string& name) {
  return folder.fd < 0 ? Entry::None : entryOf(folder.fd, name);
}

bool showsFile(const Folder& folder, const std::string& name, int fd) {
  struct stat there {};
  struct stat held {};
  return fstatat(folder.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd, &held) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

int renameIn(const Folder& folder, const std::string& from, const std::string& to) {
  return renameat(folder.fd, from.c_str(), folder.fd, to.c_str()) == 0 ? 0 : errno;
}

int removeIn(const Folder& folder, const std::string& name) {
  return unlinkat(folder.fd, name.c_str(), 0) == 0 ? 0 : errno;
}

namespace {

// The file at name, opened to be synced: a regular file alone, a link never
// followed, and a FIFO put there meanwhile never holds the open.
int openRegular(const Folder& folder, const std::string& name, OwnedFd& file) {
  file.fd = openat(folder.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file.fd < 0) {
    return errno;
  }
  struct stat st {};
  if (fstat(file.fd, &st) != 0) {
    return errno;
  }
  if (!S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  return 0;
}

} // namespace

int createIn(const Folder& folder, const std::string& name, OwnedFd& file) {
  file.fd = openat(folder.fd, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  return file.fd < 0 ? errno : 0;
}

int syncFileIn(const Folder& folder, const std::string& name, int fd) {
  OwnedFd there(-1);
  if (int err = openRegular(folder, name, there)) {
    return err;
  }
  struct stat mine {};
  struct stat found {};
  if (fstat(fd, &mine) != 0 || fstat(there.fd, &found) != 0) {
    return errno;
  }
  if (mine.st_dev != found.st_dev || mine.st_ino != found.st_ino) {
    return ESTALE;
  }
  return fsync(fd) == 0 ? 0 : errno;
}

int syncFolder(const Folder& folder, const std::string& name) {
  if (folder.readable) {
    return fsync(folder.fd) == 0 ? 0 : errno;
  }
  // A folder held by path alone cannot be synced itself: the entry reaches
  // the disk with everything else on its file system.
  OwnedFd file(-1);
  if (int err = openRegular(folder, name, file)) {
    return err;
  }
  return syncfs(file.fd) == 0 ? 0 : errno;
}

} // namespace hw
