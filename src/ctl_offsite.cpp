/*
 * Prepares a server's restic copies, starts their check, and brings one archive back.
 * offsiteSetUp() refuses bad words before it writes anything, then makes the key, offsite.env and
 * the drop-ins; restic() gets the repository and the key only through offsite.env, so that file
 * must exist before the first call. fromOffsite() restores into a work folder beside the backups
 * and moves a single archive across, so a restore that breaks off leaves the backup folder's
 * archives as they were.
 */
#include "ctl_offsite.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives.h"
#include "ctl.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "ctl_step.h"
#include "ctl_systemd.h"
#include "ctl_write.h"
#include "report.h"
#include "run.h"
#include "way.h"

namespace hw {
namespace {

// A new key: 32 random bytes, as base64 on one line.
Result<std::string> newKey() {
  unsigned char bytes[32];
  // With no flags getrandom() waits until the kernel's pool is ready, and a request this small is
  // not cut short, so any other count is an error.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return fail("getrandom: " + reasonText(errno));
  }
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string key;
  // Three bytes make 24 bits and so four digits: 1, 2, 3 give the values 0, 16, 8, 3, which is
  // "AQID". The 32 bytes are ten full groups and one of two bytes, whose fourth digit becomes '=',
  // so the key is 44 characters before the newline.
  for (std::size_t i = 0; i < sizeof bytes; i += 3) {
    const unsigned n = (bytes[i] << 16) | ((i + 1 < sizeof bytes ? bytes[i + 1] : 0) << 8) |
                       (i + 2 < sizeof bytes ? bytes[i + 2] : 0);
    key += digits[(n >> 18) & 63];
    key += digits[(n >> 12) & 63];
    key += i + 1 < sizeof bytes ? digits[(n >> 6) & 63] : '=';
    key += i + 2 < sizeof bytes ? digits[n & 63] : '=';
  }
  return key + "\n";
}

// The slash is added before comparing, so /opt/x is under /opt but /optical is not.
bool under(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

bool step(const std::string& name, const std::string& what, const Status& done) {
  return said("offsite " + name, what, done,
              "; what is done stays, and the command may be run again");
}

// restic's own word on whether the repository is there, run as the README
// runs it: in a unit of its own that reads offsite.env, so that no secret
// is ever on a command line.
Status restic(const std::string& name, const std::vector<std::string>& words) {
  // --wait makes systemd-run return the outcome of the command in the unit, without which a failed
  // restic would pass for a good one. words must not be empty, since its first entry names the
  // command in the error.
  Invocation run{"systemd-run",
                 {"--quiet", "--wait", "--pipe", "-p",
                  "EnvironmentFile=" + configFolder(name) + "/offsite.env", "--", "restic",
                  "--no-cache", "--quiet"}};
  run.args.insert(run.args.end(), words.begin(), words.end());
  if (Status ran = outcomeText(runAndWait(run)); !ran.ok()) {
    return fail("restic " + words[0] + ": " + ran.error());
  }
  return {};
}

// The file holds the path of the key, not the key. An empty forget leaves its setting present but
// empty.
std::string envText(const std::string& name, const std::string& repository,
                    const std::string& forget) {
  return "RESTIC_REPOSITORY=" + repository + "\nRESTIC_FORGET_REPOSITORY=" + forget +
         "\nRESTIC_PASSWORD_FILE=" + configFolder(name) +
         "/offsite.key\nKEEP_DAILY=14\nKEEP_WEEKLY=8\nKEEP_MONTHLY=12\n";
}

// The drop-in that lets both copy units write the local folder, or none.
Status dropIn(const std::string& name, const std::optional<std::string>& folder) {
  for (const char* unit : {"hostwright-offsite@", "hostwright-offsite-check@"}) {
    const std::string dir = "/etc/systemd/system/" + std::string(unit) + name + ".service.d";
    // Changing from a local repository to a remote one takes the earlier permission to write away.
    // The result of unlink() is dropped because mostly there is no such file.
    if (!folder) {
      static_cast<void>(unlink((dir + "/local.conf").c_str()));
      continue;
    }
    if (Status s =
            replaceFile(dir, "local.conf", "[Service]\nReadWritePaths=" + *folder + "\n", 0644);
        !s.ok()) {
      return s;
    }
  }
  // Needed after a removal as much as after a write: systemd goes by the drop-ins it last loaded.
  return systemctl({"daemon-reload"});
}

} // namespace

Status repositoryWord(const std::string& repository) {
  if (repository.empty()) {
    return fail("a repository is not empty");
  }
  for (char c : repository) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20; the cast
    // lets UTF-8 text through.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return fail("a repository is one line of text, without control characters");
    }
  }
  if (repository.front() == ' ' || repository.back() == ' ') {
    return fail("a repository has no blank at either end");
  }
  return {};
}

Result<std::optional<std::string>> localFolder(const std::string& repository) {
  // "local:" is six characters. What remains without a leading slash, such as sftp:host:/x, is no
  // folder here and gives an empty optional, which is not an error.
  std::string path = repository.rfind("local:", 0) == 0 ? repository.substr(6) : repository;
  if (path.empty() || path[0] != '/') {
    return std::optional<std::string>();
  }
  // /srv/x// becomes /srv/x, while a lone "/" is kept for the test below to refuse.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  for (char c : path) {
    // The path ends up in ReadWritePaths=, where a blank would split it in two and % starts a
    // specifier, so neither is let in. The test for "/.." also refuses a name that merely begins
    // with two dots, as in /srv/..x.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/._-+@,").find(c) != std::string_view::npos;
    if (!plain || path.find("/..") != std::string::npos || path.find("/./") != std::string::npos) {
      return fail(path + ": a folder for the copies is a plain absolute path");
    }
  }
  for (const char* held : {"/opt", "/var/backups", "/etc", "/run", "/tmp", "/var/tmp", "/home",
                           "/proc", "/sys", "/dev", "/var/lib/hostwright", "/var/log"}) {
    // /var/log/x is refused because of /var/log, /var/logs is not. The root folder is caught on
    // the first round, so its message names /opt.
    if (path == "/" || under(path, held)) {
      return fail(path + ": not a folder for the copies: the units hide or hold " + held);
    }
  }
  return std::optional<std::string>(path);
}

int offsiteSetUp(const std::string& name, const std::string& repository,
                 const std::string& forget) {
  for (const std::string* word : {&repository, &forget}) {
    // Only the forget repository may be empty; comparing the addresses tells which of the two
    // words this is.
    if (Status s = word->empty() && word == &forget ? Status{} : repositoryWord(*word); !s.ok()) {
      return sayFailed("offsite " + name + ": " + s.error());
    }
  }
  Result<std::optional<std::string>> local = localFolder(repository);
  if (!local.ok()) {
    return sayFailed("offsite " + name + ": " + local.error());
  }
  // The configuration is read only to see that the server has one; its values are not used.
  if (Result<GoConfig> cfg = serverConfig(name); !cfg.ok()) {
    return sayFailed("offsite " + name + ": " + cfg.error());
  }
  const std::string etc = configFolder(name);
  struct stat st {};
  // A key that exists is kept, since a repository made with it could not be opened with a new one.
  if (stat((etc + "/offsite.key").c_str(), &st) != 0) {
    Result<std::string> key = newKey();
    if (!step(name, "a new key in " + etc + "/offsite.key (keep a copy elsewhere)",
              key.ok() ? replaceFile(etc, "offsite.key", key.value())
                       : Status(fail(key.error())))) {
      return kCtlFailed;
    }
  }
  if (!step(name, "wrote " + etc + "/offsite.env",
            replaceFile(etc, "offsite.env", envText(name, repository, forget)))) {
    return kCtlFailed;
  }
  if (local.value()) {
    const std::string& folder = *local.value();
    if (!step(name, "the copy's folder " + folder + ", root's alone", rootsFolder(folder, 0700))) {
      return kCtlFailed;
    }
  }
  if (!step(name,
            local.value() ? "the copy's units may write " + *local.value()
                          : "no folder on this machine to write",
            dropIn(name, local.value()))) {
    return kCtlFailed;
  }
  // init runs only when the repository's config cannot be read, because restic refuses to make a
  // repository over an existing one. Reading can also fail for another reason, such as an
  // unreachable host; then init fails too and its error is the one reported.
  if (!restic(name, {"cat", "config"}).ok() &&
      !step(name, "made the repository", restic(name, {"init"}))) {
    return kCtlFailed;
  }
  const std::string timers[] = {"hostwright-offsite@" + name + ".timer",
                                "hostwright-offsite-check@" + name + ".timer"};
  // The first copy is started only once both timers are enabled, so a copy that fails here leaves
  // the timers on.
  if (!step(name, "enabled " + timers[0] + " and " + timers[1],
            systemctl({"enable", "--now", "--", timers[0], timers[1]})) ||
      !step(name, "copied off the machine",
            systemctl({"start", "--", "hostwright-offsite@" + name + ".service"}))) {
    return kCtlFailed;
  }
  return kCtlOk;
}

bool snapshotWord(const std::string& word) {
  // The word goes onto restic's command line, and neither form can begin with a dash and be read
  // as an option.
  return word == "latest" || (word.size() >= 8 && word.size() <= 64 &&
                              word.find_first_not_of("0123456789abcdef") == std::string::npos);
}

Result<std::string> fromOffsite(const std::string& name, const std::string& snapshot, bool full) {
  Result<GoConfig> cfg = serverConfig(name);
  if (!cfg.ok()) {
    return fail(cfg.error());
  }
  if (!present(configFolder(name) + "/offsite.env")) {
    return fail("no copy off the machine is set up (" + configFolder(name) + "/offsite.env)");
  }
  const std::string backups = backupFolderOf(cfg.value()).path;
  // Kept beside the backup folder, as /var/backups/alpha.offsite for /var/backups/alpha, because
  // the rename at the end works only within one file system.
  const std::string work = backups + ".offsite";
  const ArchiveKind kind = full ? ArchiveKind::Full : ArchiveKind::Saves;
  // What an earlier run left is restic's, root's: gone before restic writes.
  if (!step(name, "the backup folder " + backups + ", root's alone", rootsFolder(backups, 0700)) ||
      (present(work) && !step(name, "removed what an earlier run left in " + work,
                              ranWell({"rm", {"-rf", "--one-file-system", "--", work}}))) ||
      !step(name, "a folder for restic's restore, " + work, rootsFolder(work, 0700)) ||
      !step(name,
            "restored the snapshot " + snapshot + " of the " + (full ? "full" : "saves") +
                " archives into " + work,
            restic(name, {"restore", snapshot, "--tag", name + (full ? ",full" : ",saves"),
                          "--target", work}))) {
    return fail("nothing was restored");
  }
  // restic rebuilds the whole original path below its target, so the archives lie in
  // /var/backups/alpha.offsite/var/backups/alpha.
  const std::string from = work + backups;
  Result<OwnedFd> held = openTrustedFolder(from);
  std::optional<std::string> newest;
  if (held.ok()) {
    const Folder folder(std::move(held.value()));
    newest = newestArchive(folder, kind);
  }
  // A folder that could not be opened ends here too, with the same message. The work folder then
  // stays until the next run removes it.
  if (!newest) {
    return fail("the snapshot holds no " + std::string(full ? "full" : "saves") + " archive in " +
                backups);
  }
  const std::string to = backups + "/" + *newest;
  // RENAME_NOREPLACE makes the kernel refuse to overwrite, and EEXIST is let through because the
  // archive already there is kept.
  if (renameat2(AT_FDCWD, (from + "/" + *newest).c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) !=
          0 &&
      errno != EEXIST) {
    return fail("mv " + from + "/" + *newest + " " + to + ": " + reasonText(errno));
  }
  printLine("offsite " + name + ": brought back " + to);
  // The archive is in place by now, so a failed clean-up is only printed and does not turn the
  // result into a failure.
  if (Status removed = ranWell({"rm", {"-rf", "--one-file-system", "--", work}}); !removed.ok()) {
    printLine("offsite " + name + ": " + removed.error() + "; remove " + work + " by hand");
  }
  return *newest;
}

int offsiteCheck(const std::string& name) {
  const std::string unit = "hostwright-offsite-check@" + name + ".service";
  if (!step(name, "checked the copy (" + unit + ")", systemctl({"start", "--", unit}))) {
    return kCtlFailed;
  }
  return kCtlOk;
}

} // namespace hw
