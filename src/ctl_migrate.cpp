/*
 * Moves a server from an earlier layout into the package's, and from a shared account to a user of
 * its own. Both commands check their preconditions first, then stop the unit and run a chain of
 * steps that ends at the first failure. Finished work is recognised by what is on disk, such as an
 * installed config.yml or a .shared folder, so a repeated run resumes. Content that an account
 * controls is read, written or packed with that account's rights, while root moves whole folders
 * by rename.
 */
#include "ctl_migrate.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "ctl.h"
#include "ctl_account.h"
#include "ctl_as_user.h"
#include "ctl_facts.h"
#include "ctl_remove.h"
#include "ctl_say.h"
#include "ctl_step.h"
#include "ctl_systemd.h"
#include "ctl_write.h"
#include "report.h"
#include "run.h"

namespace hw {
namespace {

const char kEarlier[] = "/var/backups/hostwright-earlier";
constexpr std::size_t kConfigLimit = kMaxConfigBytes;

// Callers join these results with || and &&, so a step that reports failure keeps the later ones
// from being run.
bool step(const std::string& name, const std::string& what, const Status& done) {
  return said("migrate " + name, what, done,
              "; what is done stays, and the command may be run again");
}

bool isNameByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Whether the line names the folder, and not one whose name it begins.
bool names(std::string_view line, const std::string& folder) {
  // With the folder /opt/a, the line "/opt/ab/x /opt/a/y" first hits /opt/ab, which b rules out;
  // the search resumes one byte on and accepts the second hit, followed by a slash.
  for (std::size_t at = line.find(folder); at != std::string_view::npos;
       at = line.find(folder, at + 1)) {
    const std::size_t end = at + folder.size();
    if (end == line.size() || !isNameByte(line[end])) {
      return true;
    }
  }
  return false;
}

// Moves what is at the path, whatever it is and unread, into root's folder
// of what earlier layouts left, as AS.STAMP; never over anything.
Status setAside(const std::string& path, const std::string& as) {
  if (Status earlier = rootsFolder(kEarlier, 0700); !earlier.ok()) {
    return earlier;
  }
  const std::string to = std::string(kEarlier) + "/" + as + "." + stampNow();
  // RENAME_NOREPLACE makes an existing target an error, even for two moves with the same stamp. A
  // rename moves a link itself rather than its target, and works only within one file system;
  // otherwise nothing is moved and the error is returned.
  if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return fail("mv " + path + " " + to + ": " + reasonText(errno));
  }
  return {};
}

// The user's config.yml, as the user reads it, never through a link, from
// a FIFO or over the bound; or why not.
Result<std::string> usersConfig(const passwd& user, const std::string& path) {
  // dd runs as the user, so a file that only root can read stays unread. Three blocks of 1 MiB and
  // a capture bound one byte past the limit leave room to tell an oversize file from one exactly
  // at the limit.
  Result<std::string> read = captured(asUser(user, {"dd", "if=" + path, "iflag=nofollow,nonblock",
                                                    "bs=1M", "count=3", "status=none"}),
                                      kConfigLimit + 1);
  if (!read.ok()) {
    return fail(read.error());
  }
  if (read.value().empty() || read.value().size() > kConfigLimit) {
    return fail(path + " is empty, not a file or over 2 MiB: nothing installed");
  }
  return read;
}

// The config as it will be installed, once it names the server's own
// folders, so that root's backups of it reach nothing else.
Status ownFolders(const std::string& text, const std::string& name) {
  Result<GoConfig> cfg = decodeCfg(text);
  if (!cfg.ok()) {
    return fail(cfg.error());
  }
  const GoConfig::Settings& s = cfg.value().Config;
  // The comparison is exact, on the decoded settings: for the server a, a folder decoded as
  // /opt/a/ is refused although it names the same place.
  if (s.ServDir != "/opt/" + name || s.BackupDir != "/var/backups/" + name) {
    return fail("it names serverFolder " + s.ServDir + " and backupDir " + s.BackupDir +
                ", not /opt/" + name + " and /var/backups/" + name + ": nothing installed");
  }
  return {};
}

// Shows the text with what a terminal could act on written out.
Status show(const std::string& text) {
  Result<OwnedFd> copy = scratchFile();
  if (!copy.ok()) {
    return fail(copy.error());
  }
  const int fd = copy.value().fd;
  // The child reads through this same descriptor, so without the rewind it would start at the end
  // and show nothing.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    return fail("a copy to show: " + reasonText(errno));
  }
  // The child writes straight to standard output; flushing first keeps the heading line above the
  // text it introduces.
  flushOutput();
  Invocation printable{"/usr/lib/hostwright/printable", {}};
  printable.input = fd;
  printable.output = STDOUT_FILENO;
  return ranWell(printable);
}

bool installConfig(const std::string& name, const passwd& user) {
  const std::string old = "/opt/" + name + "/config.yml";
  const std::string etc = configFolder(name);
  // An installed config.yml marks this part as done. A repeated run skips to the removal below and
  // does not read the user's file again.
  if (!present(etc + "/config.yml")) {
    Result<std::string> text = usersConfig(user, old);
    // The order of the operands matters: text.value() is reached only after the step for the read
    // has passed.
    if (!step(name, "read " + old + " as " + user.pw_name,
              text.ok() ? Status{} : Status(fail(text.error()))) ||
        !step(name, "it names this server's folders", ownFolders(text.value(), name))) {
      return false;
    }
    printLine("migrate " + name + ": installing as " + etc + "/config.yml:");
    // The text shown, checked and installed is the one string read above, so a later edit by the
    // user cannot slip in between. Mode 0640 with the user's group lets the server read the file
    // but not change it.
    if (!step(name, "shown", show(text.value())) ||
        !step(name, "the folder of its configuration, " + etc, rootsFolder(etc, 0755)) ||
        !step(name, "installed " + etc + "/config.yml (root:" + user.pw_name + ", 0640)",
              replaceFile(etc, "config.yml", text.value(), 0640, static_cast<int>(user.pw_gid)))) {
      return false;
    }
  }
  // The old file is removed even when the new one was installed by an earlier run. The removal
  // runs as the user because the folder is the user's to rearrange.
  return !present(old) || step(name, "removed " + old + " as " + user.pw_name,
                               ranWell(asUser(user, {"rm", "-f", "--", old})));
}

// The backups the account wrote go aside unread; the server gets a folder
// of root's.
bool freshBackups(const std::string& name) {
  const std::string backups = "/var/backups/" + name;
  struct stat st {};
  // Only a real directory owned by root is kept, as after an earlier run. A link, a file or a
  // folder owned by the account is moved aside, and a missing one is simply created below.
  if (lstat(backups.c_str(), &st) == 0 && !(S_ISDIR(st.st_mode) && st.st_uid == 0) &&
      !step(name, "moved the old " + backups + " aside, unread, into " + kEarlier,
            setAside(backups, name))) {
    return false;
  }
  return step(name, "the backup folder " + backups + ", root's alone", rootsFolder(backups, 0700));
}

// The user's crontab, removed when it backs up this server alone.
bool crontabGone(const std::string& name, const passwd& user) {
  const std::string u = user.pw_name;
  Result<std::string> tab = captured({"crontab", {"-u", u, "-l"}}, 1 << 20);
  // A failing crontab -l is taken as no crontab, and the migration goes on.
  if (!tab.ok()) {
    printLine("migrate " + name + ": " + u + " has no crontab");
    return true;
  }
  if (!crontabOfServerAlone(tab.value(), name)) {
    printLine(
        "migrate " + name + ": " + u +
        "'s crontab has lines for other servers too: left as it is; remove the lines of /opt/" +
        name + " with crontab -u " + u + " -e");
    // A shared crontab does not stop the migration; the operator is told which lines to remove by
    // hand.
    return true;
  }
  return step(name, "removed " + u + "'s crontab, the timers back it up now",
              ranWell({"crontab", {"-u", u, "-r"}}));
}

} // namespace

// Looks at the job lines only: blanks, comments and settings are skipped, and the first job that
// does not name the server's folder settles the answer as false. A crontab without jobs gives
// true.
bool crontabOfServerAlone(std::string_view crontab, const std::string& name) {
  const std::string folder = "/opt/" + name;
  while (!crontab.empty()) {
    const std::size_t end = crontab.find('\n');
    std::string_view line = crontab.substr(0, end);
    // The last line may lack its newline; the rest is then emptied, which ends the loop.
    crontab = end == std::string_view::npos ? std::string_view() : crontab.substr(end + 1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') {
      continue;
    }
    line = line.substr(first);
    const std::size_t eq = line.find('=');
    const std::size_t word = line.find_first_of(" \t");
    // A setting has its = before the first blank, as in MAILTO=root. In "0 4 * * * A=1 /opt/a/x"
    // the blank comes first, so it is a job. "PATH = /bin" also counts as a job and makes the
    // answer false, which errs towards keeping the crontab.
    if (eq != std::string_view::npos && eq > 0 && (word == std::string_view::npos || eq < word) &&
        line[0] != '@' && line[0] != '*' && (line[0] < '0' || line[0] > '9')) {
      continue;
    }
    if (!names(line, folder)) {
      return false;
    }
  }
  return true;
}

int migrateLayout(const std::string& name) {
  const ServerFacts facts = factsOf(name);
  Result<passwd> user = unitUser(facts);
  if (!user.ok()) {
    return sayFailed("migrate " + name + ": " + user.error());
  }
  const passwd& pw = user.value();
  const std::string unit = "hostwright@" + name + ".service";
  struct stat folder {};
  // Checked before anything is stopped, so a refusal leaves the server running. The folder must
  // belong to the unit's user because the steps below work in it with that user's rights.
  if (lstat(("/opt/" + name).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      folder.st_uid != pw.pw_uid) {
    return sayFailed("migrate " + name + ": /opt/" + name + " is not a folder of " + pw.pw_name +
                     ", whom " + unit + " runs as: give the unit the server's user first");
  }
  // The server is stopped before its files move. The crontab is dealt with before the timers are
  // enabled, so that a crontab of this server alone does not back it up alongside them.
  if (!step(name, "stopped " + unit + " (it saves)", systemctl({"stop", "--", unit})) ||
      !installConfig(name, pw) || !freshBackups(name) ||
      !step(name, "closed /opt/" + name + " (0700), as " + pw.pw_name,
            ranWell(asUser(pw, {"chmod", "0700", "--", "/opt/" + name}))) ||
      !crontabGone(name, pw) ||
      !step(name, "started " + unit + " and enabled its backups",
            systemctl({"enable", "--now", "--", unit, "hostwright-backup-saves@" + name + ".timer",
                       "hostwright-backup-full@" + name + ".timer",
                       "hostwright-prune@" + name + ".timer", "hostwright-freshness.timer",
                       "hostwright-metrics.timer"}))) {
    return kCtlFailed;
  }
  printLine("migrate " + name + ": in the package's layout; the old backups are in " + kEarlier);
  return kCtlOk;
}

namespace {

// The shared user's copy of the old folder, written by the new user into
// the new one: bytes the shared user could read, never a chown.
Status copied(const passwd& shared, const passwd& user, const std::string& from,
              const std::string& to) {
  // The scratch file stands between two accounts, neither of which needs access to the other's
  // folder: one tar fills it with the shared user's rights, the other empties it with the new
  // user's.
  Result<OwnedFd> scratch = scratchFile();
  if (!scratch.ok()) {
    return fail(scratch.error());
  }
  Invocation pack = asUser(shared, {"tar", "-cf", "-", "-C", from, "."});
  pack.output = scratch.value().fd;
  if (Status packed = ranWell(pack); !packed.ok()) {
    return packed;
  }
  // The packing tar left the shared offset at the end of the archive.
  if (lseek(scratch.value().fd, 0, SEEK_SET) != 0) {
    return fail("lseek: " + reasonText(errno));
  }
  // The archive has an entry for "." itself; --no-overwrite-dir keeps it from putting the old
  // folder's mode on the new one, which was made 0700.
  Invocation unpack = asUser(user, {"tar", "-xf", "-", "-C", to, "--no-overwrite-dir"}, to);
  unpack.input = scratch.value().fd;
  return ranWell(unpack);
}

bool newFolder(const std::string& name, const passwd& shared, const passwd& user) {
  const std::string opt = "/opt/" + name;
  const std::string old = opt + ".shared";
  struct stat st {};
  // With no .shared folder left and the new owner in place, the copy was finished earlier, so
  // nothing is done.
  if (!present(old) && lstat(opt.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == user.pw_uid) {
    printLine("migrate " + name + ": " + opt + " is " + user.pw_name + "'s already");
    return true;
  }
  // A .shared folder already there means an earlier run broke off after the move; moving again is
  // skipped and the copy is made again from it.
  if (!present(old) &&
      !step(name, "moved " + opt + " to " + old,
            renameat2(AT_FDCWD, opt.c_str(), AT_FDCWD, old.c_str(), RENAME_NOREPLACE) == 0
                ? Status{}
                : fail(reasonText(errno)))) {
    return false;
  }
  const std::string u = user.pw_name;
  // The old folder goes last, and only once the copy has succeeded, so until then it remains the
  // source for another try.
  return step(name, "a new " + opt + ", " + u + "'s alone (0700)", usersFolder(opt, user)) &&
         step(name, "copied by " + std::string(shared.pw_name) + ", written by " + u,
              copied(shared, user, old, opt)) &&
         step(name, "removed " + old, removeAccountsFolder(old, &shared));
}

Status regrouped(const std::string& path, gid_t group) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
    return fail(path + " is not a file of root's");
  }
  // An owner of -1 leaves the owner as it is, and AT_SYMLINK_NOFOLLOW keeps the change from
  // passing through a link put in the file's place after the check.
  if (fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(reasonText(errno));
  }
  return {};
}

} // namespace

int migrateUser(const std::string& name, const std::string& user) {
  const ServerFacts facts = factsOf(name);
  if (!facts.config) {
    return sayFailed("migrate " + name + ": " + facts.configError + " (hostwrightctl migrate " +
                     name + " moves it there first)");
  }
  Result<passwd> shared = unitUser(facts);
  if (!shared.ok()) {
    return sayFailed("migrate " + name + ": " + shared.error());
  }
  // The unit's current user tells whether the change was made; this returns before the service is
  // touched.
  if (shared.value().pw_name == user) {
    printLine("migrate " + name + ": runs as " + user + " already");
    return kCtlOk;
  }
  Result<passwd> pw = systemUser(user);
  const std::string unit = "hostwright@" + name + ".service";
  const std::string logs = "/var/log/hostwright/" + name;
  const std::string unitDir = "/etc/systemd/system/" + unit + ".d";
  // The account is settled before the unit is stopped, so a failure here costs no downtime.
  if (!step(name, "the system user " + user, pw.ok() ? Status{} : Status(fail(pw.error())))) {
    return kCtlFailed;
  }
  const group* g = getgrgid(pw.value().pw_gid);
  // The name is copied at once because getgrgid returns storage that later calls may reuse. A
  // group without an entry is written as its number.
  const std::string gname = g != nullptr ? g->gr_name : std::to_string(pw.value().pw_gid);
  // user.conf is written only after the folder, logs and config.yml are ready: until then the unit
  // still names the shared user, which a repeated run needs to resume the copy. The reload must
  // come before the start, or systemd would use the unit settings it had loaded.
  if (!step(name, "stopped " + unit + " (it saves)", systemctl({"stop", "--", unit})) ||
      !newFolder(name, shared.value(), pw.value()) ||
      (present(logs) &&
       !step(name, "moved " + logs + " aside into " + kEarlier, setAside(logs, name + ".logs"))) ||
      !step(name, "config.yml's group " + user,
            regrouped(configFolder(name) + "/config.yml", pw.value().pw_gid)) ||
      !step(name, "the unit's user " + user + " (" + unitDir + "/user.conf)",
            replaceFile(unitDir, "user.conf", "[Service]\nUser=" + user + "\nGroup=" + gname + "\n",
                        0644)) ||
      !step(name, "reloaded systemd", systemctl({"daemon-reload"})) ||
      !step(name, "started " + unit, systemctl({"start", "--", unit}))) {
    return kCtlFailed;
  }
  printLine("migrate " + name + ": runs as " + user);
  return kCtlOk;
}

} // namespace hw
