#include "file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

namespace hw {

Result<std::string> readFile(const std::string& path, std::size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {std::nullopt, "open " + path + ": " + reasonText(errno)};
  }
  std::string bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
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

std::optional<FileMark> fileMark(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileMark{st.st_dev, st.st_ino, st.st_ctim, S_ISREG(st.st_mode)};
}

bool sameMark(const std::optional<FileMark>& a, const std::optional<FileMark>& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return a->device == b->device && a->inode == b->inode && a->changed.tv_sec == b->changed.tv_sec &&
         a->changed.tv_nsec == b->changed.tv_nsec;
}

FolderLock::FolderLock(const std::string& folder) {
  fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      fd = -1;
      return;
    }
  }
}

FolderLock::~FolderLock() {
  if (fd >= 0) {
    close(fd);
  }
}

} // namespace hw
