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

// The folder at path, root's: each missing folder made in its parent,
// which was judged root's alone and held first, so that no one can put
// anything at the name between the making and the judging; the folder
// itself of the mode, its parents 0755, whatever the umask. Held, or why
// not.
Result<OwnedFd> madeFolder(const std::string& path, unsigned mode) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') {
    trimmed.pop_back();
  }
  if (trimmed.empty() || trimmed[0] != '/') {
    return fail(path + ": not a path from /");
  }
  if (trimmed == "/") {
    return openTrustedFolder("/");
  }
  const std::size_t slash = trimmed.rfind('/');
  Result<OwnedFd> parent = madeFolder(slash == 0 ? "/" : trimmed.substr(0, slash), 0755);
  if (!parent.ok()) {
    return parent;
  }
  const std::string name = trimmed.substr(slash + 1);
  const auto m = static_cast<mode_t>(mode);
  if (mkdirat(parent.value().fd, name.c_str(), m) == 0) {
    if (fchmodat(parent.value().fd, name.c_str(), m, 0) != 0) {
      return fail("chmod " + trimmed + ": " + reasonText(errno));
    }
  } else if (errno != EEXIST) {
    return fail("mkdir " + trimmed + ": " + reasonText(errno));
  }
  return openTrustedFolder(trimmed);
}

} // namespace

Status rootsFolder(const std::string& path, unsigned mode) {
  Result<OwnedFd> made = madeFolder(path, mode);
  return made.ok() ? Status{} : Status(fail(made.error()));
}

Status replaceFile(const std::string& folder, const std::string& name, const std::string& content,
                   unsigned mode, int group) {
  Result<OwnedFd> held = madeFolder(folder, 0755);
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
