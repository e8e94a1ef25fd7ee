#include "path_lookup.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hw {
namespace {

// A file that the caller may run, as exec judges it (its effective ids):
// one that exec would refuse is passed over, as execvp goes on down PATH.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

} // namespace

std::optional<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* env = std::getenv("PATH");
  if (env == nullptr) {
    // No PATH lists no folder: PATH alone decides where programs are found.
    return std::nullopt;
  }
  std::string path = env;
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty or relative entry names a folder by where the run happens
    // to be, often one that another user may write: never looked in.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir;
      candidate += '/';
      candidate += name;
      if (isExecutableFile(candidate)) {
        return candidate;
      }
    }
    if (end == std::string::npos) {
      return std::nullopt;
    }
    start = end + 1;
  }
}

} // namespace hw
