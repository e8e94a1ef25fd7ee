/*
 * Filters a folder's entries by name and then by file status, and sorts what is left, so that the
 * newest archive is simply the last of that list.
 */
#include "archives.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace hw {

std::vector<ArchiveFile> archivesIn(const Folder& folder, ArchiveKind kind) {
  std::vector<ArchiveFile> found;
  for (std::string& name : namesIn(folder)) {
    struct stat st {};
    // The name is tested first, so only matching names cost a stat; an entry that vanished since
    // the listing fails it and is skipped.
    if (!isArchive(name, kind) || fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    found.push_back({std::move(name), st.st_mtim, static_cast<std::uint64_t>(st.st_size)});
  }
  std::sort(found.begin(), found.end(), [](const ArchiveFile& a, const ArchiveFile& b) {
    if (a.time.tv_sec != b.time.tv_sec) {
      return a.time.tv_sec < b.time.tv_sec;
    }
    // Within one second the nanoseconds decide: 10 s + 5 ns sorts before 10 s + 7 ns.
    if (a.time.tv_nsec != b.time.tv_nsec) {
      return a.time.tv_nsec < b.time.tv_nsec;
    }
    return a.name < b.name;
  });
  return found;
}

std::optional<std::string> newestArchive(const Folder& folder, ArchiveKind kind) {
  std::vector<ArchiveFile> all = archivesIn(folder, kind);
  if (all.empty()) {
    return std::nullopt;
  }
  return std::move(all.back().name);
}

} // namespace hw
