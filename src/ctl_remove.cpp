/*
 * Takes a server off the machine in two stages: first its systemd units, then, when purging, its
 * files. removeServer gathers the facts once, before anything changes, and both stages work from
 * that copy. Each stage is a chain of reported steps that ends at the first failure, so later
 * steps can rely on earlier ones. Folders are removed in one of two ways, depending on whether
 * root or the server's account owns them.
 */
#include "ctl_remove.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ctl.h"
#include "ctl_as_user.h"
#include "ctl_facts.h"
#include "ctl_say.h"
#include "ctl_step.h"
#include "ctl_systemd.h"
#include "file.h"
#include "report.h"
#include "run.h"
#include "way.h"

namespace hw {
namespace {

bool step(const std::string& name, const std::string& what, const Status& done) {
  return said("remove " + name, what, done, "; the rest is left, and the command may be run again");
}

// A folder of root's, with all in it: only once it and its way are root's
// alone, and never across another file system.
Status removeRootsFolder(const std::string& path) {
  if (!present(path)) {
    return {};
  }
  if (Status trusted = trustedPath(path, true); !trusted.ok()) {
    return fail(path + ": " + trusted.error());
  }
  return ranWell({"rm", {"-rf", "--one-file-system", "--", path}});
}

// The metrics files of the server, in node_exporter's folder. Its parent
// is the user prometheus's, who could swap the folder: it is held without
// following a link, and only a folder of root's that root alone may write
// is touched; a name is removed there, never followed.
Status removeMetrics(const std::string& name) {
  const std::string dir = "/var/lib/prometheus/node-exporter";
  if (!present(dir)) {
    return {};
  }
  OwnedFd held(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // From here on the open descriptor is judged and used, not the path, so swapping the folder's
  // name has no effect on the removals.
  if (held.fd < 0 || fstat(held.fd, &st) != 0) {
    return fail(dir + ": " + reasonText(errno));
  }
  // 022 covers the write bits of group and others: mode 0755 passes, while 0775 leaves 020 and is
  // refused.
  if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
    return fail(dir + ": not root's alone");
  }
  const Folder folder(std::move(held));
  for (const char* kind : {"saves", "full", "prune", "offsite"}) {
    std::string file = "hostwright-";
    file += kind;
    file += "-" + name + ".prom";
    // ENOENT is no failure, since a kind may never have written its file and an earlier run may
    // have removed it already.
    if (int e = removeIn(folder, file); e != 0 && e != ENOENT) {
      std::string why = dir;
      why += "/" + file + ": " + reasonText(e);
      return fail(why);
    }
  }
  return {};
}

std::vector<std::string> unitsOf(const std::string& name) {
  std::vector<std::string> units;
  for (const char* u : {"hostwright@%.service", "hostwright-foreground@%.service",
                        "hostwright-backup-saves@%.timer", "hostwright-backup-full@%.timer",
                        "hostwright-prune@%.timer", "hostwright-offsite@%.timer",
                        "hostwright-offsite-check@%.timer"}) {
    std::string unit = u;
    unit.replace(unit.find('%'), 1, name);
    units.push_back(unit);
  }
  return units;
}

bool takeUnitsAway(const std::string& name, const ServerFacts& facts) {
  // The stop is a step of its own, ahead of the disable, so a failure to stop ends the removal
  // while the units are still enabled.
  if (stateOf(facts, "ActiveState") == "active" &&
      !step(name, "stopped " + facts.unit + " (it saves first)",
            systemctl({"stop", "--", facts.unit}))) {
    return false;
  }
  std::vector<std::string> words = {"disable", "--now", "--"};
  for (std::string& unit : unitsOf(name)) {
    words.push_back(std::move(unit));
  }
  if (!step(name, "disabled its units and timers", systemctl(words))) {
    return false;
  }
  for (const char* unit :
       {"hostwright@", "hostwright-foreground@", "hostwright-offsite@", "hostwright-offsite-check@",
        "hostwright-backup-saves@", "hostwright-backup-full@"}) {
    const std::string dropIns = "/etc/systemd/system/" + std::string(unit) + name + ".service.d";
    if (present(dropIns) && !step(name, "removed " + dropIns, removeRootsFolder(dropIns))) {
      return false;
    }
  }
  // The result is dropped on purpose here: clearing old failure records is no condition for the
  // reload that follows.
  static_cast<void>(systemctl({"reset-failed", "--", "hostwright*@" + name + ".service"}));
  return step(name, "reloaded systemd", systemctl({"daemon-reload"}));
}

// An unknown user becomes a null pointer, which removeAccountsFolder refuses when its folder
// exists, so the purge ends there and the folders after it stay. The configuration folder is the
// last in the list: removeServer accepts its presence as proof of the server, so a run that failed
// on an earlier folder can be repeated.
bool purgeFiles(const std::string& name, const ServerFacts& facts) {
  Result<passwd> owner = unitUser(facts);
  const passwd* user = owner.ok() ? &owner.value() : nullptr;
  struct Gone {
    std::string path;
    bool account;
  };
  std::vector<Gone> gone;
  if (facts.config && !facts.config->Config.ServDir.empty()) {
    gone.push_back({facts.config->Config.ServDir, true});
  }
  gone.push_back({"/var/log/hostwright/" + name, true});
  // Without this test, a backup folder of "/" would hand the root of the file system to rm.
  if (facts.config && !facts.backupDir.empty() && facts.backupDir != "/") {
    gone.push_back({facts.backupDir, false});
  }
  gone.push_back({stateFolder(name), false});
  gone.push_back({configFolder(name), false});
  // The whole list is announced and flushed before the first deletion, so the reader sees what
  // goes even if a later step fails.
  for (const Gone& g : gone) {
    if (present(g.path)) {
      printLine("remove " + name + ": " + g.path + " goes, with all in it");
    }
  }
  flushOutput();
  for (const Gone& g : gone) {
    if (present(g.path) &&
        !step(name, "removed " + g.path,
              g.account ? removeAccountsFolder(g.path, user) : removeRootsFolder(g.path))) {
      return false;
    }
  }
  return step(name, "removed its metrics files", removeMetrics(name));
}

} // namespace

Status removeAccountsFolder(const std::string& path, const passwd* user) {
  if (!present(path)) {
    return {};
  }
  const std::size_t slash = path.rfind('/');
  if (Status parent = trustedPath(path.substr(0, slash), true); !parent.ok()) {
    return fail(path + ": " + parent.error());
  }
  // The first pass must run as an ordinary account; with uid 0 it would have root's rights, which
  // is what this pass is meant to avoid.
  if (user == nullptr || user->pw_uid == 0) {
    return fail(path + ": the server's user is unknown; nothing removed as root");
  }
  // A failure here is ignored because some entries may be beyond the user's rights. The rm that
  // follows takes what is left, and its result alone counts.
  static_cast<void>(ranWell(asUser(*user, {"find", path, "-mindepth", "1", "-xdev", "-delete"})));
  return ranWell({"rm", {"-rf", "--one-file-system", "--", path}});
}

int removeServer(const std::string& name, bool purge) {
  const ServerFacts facts = factsOf(name);
  // Any one sign is enough: a readable config, an enabled unit or the folder itself. A server with
  // a broken config can therefore still be removed.
  if (!facts.config && !facts.enabled && !present(configFolder(name))) {
    return sayFailed("remove " + name + ": no server " + name);
  }
  if (!takeUnitsAway(name, facts) || (purge && !purgeFiles(name, facts))) {
    return kCtlFailed;
  }
  if (const std::string user = stateOf(facts, "User"); purge && !user.empty()) {
    printLine("remove " + name + ": the user " + user + " stays; deluser --system " + user +
              " removes it");
  }
  return kCtlOk;
}

} // namespace hw
