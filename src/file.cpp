#include "file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

namespace hw {

Result<std::string> readFile(const std::string& path, std::size_t limit, bool othersMayWrite) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {std::nullopt, "open " + path + ": " + reasonText(errno)};
  }
  std::string bytes;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return {std::nullopt, "open " + path + ": " + reasonText(err)};
  }
  if (!othersMayWrite && (st.st_mode & S_IWOTH) != 0) {
    close(fd);
    return {std::nullopt, "open " + path + ": writable by other users"};
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // The size says how much to expect, never more than the limit allows.
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), limit + 1));
  }
  char buf[65536];
  while (bytes.size() <= limit) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, limit + 1 - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      close(fd);
      return {std::nullopt, "read " + path + ": " + reasonText(err)};
    }
    if (n == 0) {
      close(fd);
      return {std::move(bytes), {}};
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return {std::nullopt, "read " + path + ": " + reasonText(EFBIG)};
}

Entry entryAt(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return Entry::None;
  }
  if (S_ISREG(st.st_mode)) {
    return Entry::Regular;
  }
  return S_ISLNK(st.st_mode) ? Entry::Link : Entry::Other;
}

std::optional<std::string> renameFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    return "rename " + from + " " + to + ": " + reasonText(errno);
  }
  return std::nullopt;
}

std::optional<std::string> syncToDisk(const std::string& file, const std::string& folder) {
  auto failed = [](const std::string& path, int err) {
    return "sync " + path + ": " + reasonText(err);
  };
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return failed(file, errno);
  }
  if (fsync(fd) != 0) {
    int err = errno;
    close(fd);
    return failed(file, err);
  }
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // The entry reaches the disk with everything else on it.
    int err = syncfs(fd) == 0 ? 0 : errno;
    close(fd);
    return err == 0 ? std::nullopt : std::optional<std::string>(failed(folder, err));
  }
  close(fd);
  int err = fsync(dir) == 0 ? 0 : errno;
  close(dir);
  return err == 0 ? std::nullopt : std::optional<std::string>(failed(folder, err));
}

FolderLock::FolderLock(const std::string& folder, const std::function<bool()>& stopWaiting) {
  fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  // Never blocked in flock: a wait that can be given up must come back to ask.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      gaveUp = stopWaiting();
      if (!gaveUp) {
        continue;
      }
    } else if (errno == EINTR) {
      continue;
    }
    close(fd);
    fd = -1;
    return;
  }
}

FolderLock::~FolderLock() {
  if (fd >= 0) {
    close(fd);
  }
}

} // namespace hw
