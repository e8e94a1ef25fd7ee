#include "archives.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace hw {

std::optional<std::string> newestArchive(const Folder& folder, ArchiveKind kind) {
  std::optional<std::string> newest;
  struct timespec newestTime {};
  for (const std::string& name : namesIn(folder)) {
    struct stat st {};
    if (!isArchive(name, kind) || fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    const struct timespec t = st.st_mtim;
    const bool later =
        !newest || t.tv_sec > newestTime.tv_sec ||
        (t.tv_sec == newestTime.tv_sec &&
         (t.tv_nsec > newestTime.tv_nsec || (t.tv_nsec == newestTime.tv_nsec && name > *newest)));
    if (later) {
      newest = name;
      newestTime = t;
    }
  }
  return newest;
}

} // namespace hw
