/*
 * Puts a server's saves or whole folder back from an archive. restore fills one Restore record in
 * stages, opens the archive once, and passes that same descriptor to the check and to the
 * unpacking, so the bytes that were listed are the bytes unpacked. Everything up to the check only
 * reads. After it the order matters: stop the unit, move the old data aside, unpack as the
 * server's user, start the unit. A failure on the way ends the run without undoing earlier steps,
 * and the message tells where things stand.
 */
#include "ctl_restore.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives.h"
#include "ctl.h"
#include "ctl_as_user.h"
#include "ctl_facts.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "ctl_step.h"
#include "ctl_systemd.h"
#include "file.h"
#include "listing.h"
#include "report.h"
#include "run.h"
#include "way.h"
#include "world_check.h"

namespace hw {
namespace {

// Filled in order: name, kind and facts first, then user, then archive by openArchive. The helpers
// dereference facts.config unchecked, so restore must have found it set before calling them.
struct Restore {
  std::string name;
  ArchiveKind kind;
  ServerFacts facts;
  passwd user{};
  std::string archive; // its path
};

bool step(const std::string& name, const std::string& what, const Status& done) {
  return said("restore " + name, what, done);
}

// The listing has already moved the archive's shared file offset, so it goes back to 0 before tar
// reads it again. A negative input skips the rewind.
Status ran(Invocation inv, int input) {
  inv.input = input;
  if (input >= 0 && lseek(input, 0, SEEK_SET) != 0) {
    return fail(reasonText(errno));
  }
  return ranWell(inv);
}

// The archive, opened by root from the backup folder that it judged.
Result<OwnedFd> openArchive(Restore& r, const std::string& wanted) {
  const GoConfig& cfg = *r.facts.config;
  BackupFolder folder = backupFolderOf(cfg);
  if (!folder.held.ok()) {
    return fail(folder.path + ": " + folder.held.error());
  }
  const Folder backups(std::move(folder.held.value()));
  std::string name = wanted;
  if (wanted == "latest") {
    std::vector<ArchiveFile> all = archivesIn(backups, r.kind);
    if (all.empty()) {
      return fail("no " + std::string(r.kind == ArchiveKind::Full ? "full" : "saves") +
                  " archive in " + folder.path);
    }
    // Relies on archivesIn giving the newest archive last.
    name = all.back().name;
  } else if (!isArchive(name, r.kind)) {
    // restorable accepts names of both kinds; here the name must match the kind asked for, so a
    // full archive's name without the full option ends here.
    return fail(name + " is not a " + (r.kind == ArchiveKind::Full ? "full" : "saves") +
                " archive's name");
  }
  // A folder of "/" is dropped to "", which gives "/NAME" and not "//NAME".
  r.archive = (folder.path == "/" ? "" : folder.path) + "/" + name;
  OwnedFd fd(
      openat(backups.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) {
    return fail(r.archive + ": " + reasonText(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(r.archive + ": not a regular file");
  }
  return fd;
}

// Whole, and holding the world: listed by tar from root's open archive.
Status checked(const Restore& r, int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) {
    return fail(reasonText(errno));
  }
  // C quoting escapes a newline inside a member's name, so each member stays on one line of the
  // listing that membersOf reads.
  Invocation tar{"tar", {"--quoting-style=c", "--numeric-owner", "-tvzf", "-"}};
  tar.input = fd;
  Result<std::string> text = captured(tar, std::size_t{256} << 20);
  if (!text.ok()) {
    return fail(text.error());
  }
  return holdsWorld(membersOf(text.value()), *r.facts.config, r.kind);
}

// What was there, moved into the backup folder under a name of its own.
Result<std::string> setAside(const Restore& r) {
  const std::string& dir = r.facts.config->Config.ServDir;
  // For the server folder "/srv/eu", a saves restore moves the entry "saves" out of "/srv/eu", and
  // a full one moves "eu" out of "/srv". A folder directly under the root leaves from empty, hence
  // the "/" in the open below.
  const std::string what = r.kind == ArchiveKind::Full ? dir : dir + "/saves";
  const std::size_t slash = what.rfind('/');
  const std::string from = what.substr(0, slash);
  // The saves folder's own folder is the account's: held without following
  // a link, and the entry in it is moved as it is, never followed.
  const OwnedFd parent(
      open(from.empty() ? "/" : from.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  BackupFolder folder = backupFolderOf(*r.facts.config);
  if (parent.fd < 0 || !folder.held.ok()) {
    return fail(parent.fd < 0 ? from + ": " + reasonText(errno) : folder.held.error());
  }
  const std::string aside = std::string(r.kind == ArchiveKind::Full ? "server" : "saves") +
                            ".before-restore." + stampNow();
  const std::string entry = what.substr(slash + 1);
  // Both ends are named through held descriptors. A rename copies nothing and works within one
  // file system; across two it fails with EXDEV, which is reported with the old data still in
  // place.
  if (renameat(parent.fd, entry.c_str(), folder.held.value().fd, aside.c_str()) != 0) {
    return fail(errno == ENOENT ? std::string("nothing there: ") + what
                                : "rename " + what + ": " + reasonText(errno));
  }
  return folder.path + "/" + aside;
}

// The server folder, made anew for the user after a full restore's aside.
Status freshFolder(const Restore& r) {
  // Must follow setAside, because mkdir fails while the old folder still exists. Root makes the
  // folder, so it is handed to the user, or the tar run as that user could not write into it.
  const std::string& dir = r.facts.config->Config.ServDir;
  if (mkdir(dir.c_str(), 0700) != 0 || chown(dir.c_str(), r.user.pw_uid, r.user.pw_gid) != 0) {
    return fail(dir + ": " + reasonText(errno));
  }
  return {};
}

Status unpack(const Restore& r, int fd) {
  const std::string root = memberName(r.facts.config->Config.ServDir);
  // Members are named relative to "/", where tar unpacks. Naming the wanted folder at the end
  // leaves out any other member of the archive.
  std::vector<std::string> tar = {"tar", "-xzf", "-", "-C", "/", "--no-same-owner"};
  if (r.kind == ArchiveKind::Full) {
    tar.push_back("--exclude=" + root + "/config.yml");
    tar.push_back(root);
  } else {
    tar.push_back(root + "/saves");
  }
  return ran(asUser(r.user, tar), fd);
}

// The stop comes first, since a running server would go on writing into files that are being
// moved. The unit is started again only after the unpacking succeeded.
bool restoreFrom(const Restore& r, int fd) {
  const std::string& unit = r.facts.unit;
  if (!step(r.name, "stopped " + unit + " (it saves first)", systemctl({"stop", "--", unit}))) {
    return false;
  }
  Result<std::string> aside = setAside(r);
  // The order of the || matters: the fresh folder is made only for a full restore and only once
  // the old one is out of the way.
  if (!step(r.name, "set aside what was there" + (aside.ok() ? " in " + aside.value() : ""),
            aside.ok() ? Status{} : Status(fail(aside.error() + "; the server is stopped"))) ||
      (r.kind == ArchiveKind::Full &&
       !step(r.name, "a fresh " + r.facts.config->Config.ServDir + " for " + r.user.pw_name,
             freshFolder(r)))) {
    return false;
  }
  const Status done = unpack(r, fd);
  // Nothing is moved back on failure; the message names the folder set aside so that it can be
  // restored by hand.
  if (!step(r.name, "unpacked " + r.archive + " as " + r.user.pw_name,
            done.ok() ? done
                      : Status(fail(done.error() + "; what was there is in " + aside.value() +
                                    ", and the server is stopped")))) {
    return false;
  }
  return step(r.name, "started " + unit, systemctl({"start", "--", unit}));
}

} // namespace

bool restorable(const std::string& archive) {
  return archive == "latest" ||
         (archive.find('/') == std::string::npos &&
          (isArchive(archive, ArchiveKind::Saves) || isArchive(archive, ArchiveKind::Full)));
}

int restore(const std::string& name, const std::string& archive, bool full) {
  // The mask is inherited by child processes: a file asked for with mode 0644 comes out as 0600.
  umask(077);
  Restore r{name, full ? ArchiveKind::Full : ArchiveKind::Saves, factsOf(name), {}, {}};
  if (!r.facts.config) {
    return sayFailed("restore " + name + ": " + r.facts.configError);
  }
  Result<passwd> user = unitUser(r.facts);
  if (!user.ok()) {
    return sayFailed("restore " + name + ": " + user.error());
  }
  r.user = user.value();
  Result<OwnedFd> fd = openArchive(r, archive);
  if (!fd.ok()) {
    return sayFailed("restore " + name + ": " + fd.error() + ": nothing changed");
  }
  const Status whole = checked(r, fd.value().fd);
  if (!step(name, r.archive + " is whole and holds the world",
            whole.ok() ? whole : Status(fail(whole.error() + ": nothing changed"))) ||
      !restoreFrom(r, fd.value().fd)) {
    return kCtlFailed;
  }
  return kCtlOk;
}

} // namespace hw
