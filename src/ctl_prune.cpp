/*
 * Thins a backup folder by count and not by age. prune() opens the folder once, draws up three
 * lists ordered oldest first, lets beyondNewest() cut the names to keep off each, and removes what
 * is left. A removal that fails does not stop the others; it shows in the exit code.
 */
#include "ctl_prune.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives.h"
#include "ctl.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "ctl_step.h"
#include "report.h"

namespace hw {
namespace {

// The folders that restores set aside, oldest first (by name on a tie).
std::vector<std::string> setAsideIn(const Folder& folder) {
  struct Aside {
    std::string name;
    struct timespec time;
  };
  std::vector<Aside> found;
  for (const std::string& n : namesIn(folder)) {
    struct stat st {};
    // The entry itself is examined, so a link with such a name is not a directory and is passed
    // over, as is an entry that has vanished since the listing.
    if (n.find(".before-restore.") != std::string::npos &&
        fstatat(folder.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      found.push_back({n, st.st_mtim});
    }
  }
  std::sort(found.begin(), found.end(), [](const Aside& a, const Aside& b) {
    return a.time.tv_sec != b.time.tv_sec     ? a.time.tv_sec < b.time.tv_sec
           : a.time.tv_nsec != b.time.tv_nsec ? a.time.tv_nsec < b.time.tv_nsec
                                              : a.name < b.name;
  });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (Aside& a : found) {
    names.push_back(std::move(a.name));
  }
  return names;
}

std::vector<std::string> archiveNames(const Folder& folder, ArchiveKind kind) {
  std::vector<std::string> names;
  // The order is the one archivesIn() gives; prune() depends on it being oldest first.
  for (ArchiveFile& f : archivesIn(folder, kind)) {
    names.push_back(std::move(f.name));
  }
  return names;
}

} // namespace

std::vector<std::string> beyondNewest(std::vector<std::string> oldestFirst, std::size_t keep) {
  // resize() cuts at the end, where the newest are: of 16 names with keep 14 the first two remain.
  // The comparison comes first because the subtraction is unsigned and would wrap for a shorter
  // list.
  oldestFirst.resize(oldestFirst.size() > keep ? oldestFirst.size() - keep : 0);
  return oldestFirst;
}

int prune(const std::string& name) {
  const std::string what = "prune " + name;
  Result<GoConfig> cfg = serverConfig(name);
  if (!cfg.ok()) {
    return sayFailed(what + ": " + cfg.error());
  }
  BackupFolder held = backupFolderOf(cfg.value());
  if (!held.held.ok()) {
    return sayFailed(what + ": " + held.path + ": " + held.held.error());
  }
  // Avoids a doubled slash when the folder is the root.
  const std::string dir = held.path == "/" ? "/" : held.path + "/";
  const Folder folder(std::move(held.held.value()));
  // All three lists are complete before anything is removed. The set-aside folders must stay
  // third, as the loop knows them by that position.
  const struct {
    std::vector<std::string> oldestFirst;
    std::size_t keep;
  } rules[] = {{archiveNames(folder, ArchiveKind::Saves), kKeepSaves},
               {archiveNames(folder, ArchiveKind::Full), kKeepFull},
               {setAsideIn(folder), kKeepSetAside}};
  bool failed = false;
  // rule has to be a reference: the address test below would never match a copy, and the set-aside
  // folders would go to unlinkat(), which without a flag does not remove directories.
  for (const auto& rule : rules) {
    for (const std::string& n : beyondNewest(rule.oldestFirst, rule.keep)) {
      // What a restore set aside is what the account left: rm walks it by
      // descriptors, never follows a link and stays on its file system.
      const Status gone =
          &rule == &rules[2] ? ranWell({"rm", {"-rf", "--one-file-system", "--", dir + n}})
          : unlinkat(folder.fd, n.c_str(), 0) == 0 ? Status{}
                                                   : Status(fail(reasonText(errno)));
      // said() stands before failed so that each removal is still reported after an earlier one
      // went wrong.
      failed = !said(what, "removed " + n, gone) || failed;
    }
  }
  return failed ? kCtlFailed : kCtlOk;
}

} // namespace hw
