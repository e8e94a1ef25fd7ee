#include "ctl_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file.h"
#include "report.h"
#include "way.h"

namespace hw {
namespace {

// The folder at path, held, once it and its way are root's alone; made
// first, in its parent, when it is missing.
Result<OwnedFd> heldFolder(const std::string& path) {
  Result<OwnedFd> held = openTrustedFolder(path);
  if (held.ok() || path.find('/', 1) == std::string::npos) {
    return held;
  }
  const std::size_t slash = path.rfind('/');
  Result<OwnedFd> parent = openTrustedFolder(slash == 0 ? "/" : path.substr(0, slash));
  if (!parent.ok()) {
    return fail(held.error());
  }
  const std::string name = path.substr(slash + 1);
  if (mkdirat(parent.value().fd, name.c_str(), 0755) == 0) {
    // 0755 whatever the umask: the units' users enter it.
    if (fchmodat(parent.value().fd, name.c_str(), 0755, 0) != 0) {
      return fail("chmod " + path + ": " + reasonText(errno));
    }
  } else if (errno != EEXIST) {
    return fail("mkdir " + path + ": " + reasonText(errno));
  }
  return openTrustedFolder(path);
}

} // namespace

Status rootsFolder(const std::string& path, unsigned mode) {
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    const mode_t m = at == std::string::npos ? static_cast<mode_t>(mode) : 0755;
    if (mkdir(prefix.c_str(), m) == 0) {
      if (chmod(prefix.c_str(), m) != 0) {
        return fail("chmod " + prefix + ": " + reasonText(errno));
      }
    } else if (errno != EEXIST) {
      return fail("mkdir " + prefix + ": " + reasonText(errno));
    }
    if (at == std::string::npos) {
      break;
    }
  }
  return trustedPath(path, true);
}

Status replaceFile(const std::string& folder, const std::string& name, const std::string& content,
                   unsigned mode, int group) {
  Result<OwnedFd> held = heldFolder(folder);
  if (!held.ok()) {
    return fail(folder + ": " + held.error());
  }
  const Folder at(std::move(held.value()));
  const std::string path = folder + "/" + name;
  const std::string fresh = "." + name + ".new";
  // A hidden file that an earlier run left (it was cut short) is root's own.
  static_cast<void>(removeIn(at, fresh));
  OwnedFd file(-1);
  if (int e = createIn(at, fresh, file); e != 0) {
    return fail("create " + folder + "/" + fresh + ": " + reasonText(e));
  }
  const bool written =
      write(file.fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
      (group < 0 || fchown(file.fd, 0, static_cast<gid_t>(group)) == 0) &&
      fchmod(file.fd, static_cast<mode_t>(mode)) == 0;
  int e = !written ? errno : syncFileIn(at, fresh, file.fd);
  if (e != 0 || (e = renameIn(at, fresh, name)) != 0) {
    static_cast<void>(removeIn(at, fresh));
    return fail("write " + path + ": " + reasonText(e));
  }
  return {};
}

Result<OwnedFd> scratchFile() {
  int fd = open("/var/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    fd = memfd_create("scratch", MFD_CLOEXEC);
  }
  OwnedFd file(fd);
  if (file.fd < 0) {
    return fail("a scratch file: " + reasonText(errno));
  }
  return file;
}

} // namespace hw
