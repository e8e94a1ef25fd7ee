/*
 * Checks a backup by having tar list the newest archive of a kind and looking for the world among
 * its members. verify finds the folder and the archive, listed runs tar through captured and
 * parses the text, and holdsWorld judges the members. Only an archive that was listed and lacks
 * the world is renamed; one that tar could not list keeps its name.
 */
#include "ctl_verify.h"

#include "archives.h"
#include "config.h"
#include "ctl.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "ctl_systemd.h"
#include "file.h"
#include "report.h"
#include "run.h"
#include "world_check.h"

namespace hw {
namespace {

// A listing of more than this is no backup of a game server.
constexpr std::size_t kMaxListing = 256 << 20;

// What tar lists of the archive at path: each member's type and name.
Result<std::vector<Member>> listed(const std::string& path) {
  // --force-local: a name with a colon is a file, never a host's.
  Result<std::string> text =
      captured({"tar", {"--quoting-style=c", "--numeric-owner", "--force-local", "-tvzf", path}},
               kMaxListing);
  if (!text.ok()) {
    return fail(text.error());
  }
  return membersOf(text.value());
}

} // namespace

int verify(const std::string& name, ArchiveKind kind) {
  Result<GoConfig> cfg = serverConfig(name);
  if (!cfg.ok()) {
    return sayFailed("verify " + name + ": " + cfg.error());
  }
  const GoConfig& c = cfg.value();
  BackupFolder folder = backupFolderOf(c);
  const std::string& dir = folder.path;
  if (!folder.held.ok()) {
    return sayFailed("verify " + name + ": " + dir + ": " + folder.held.error());
  }
  // Only the held descriptor is moved out of folder; dir still refers to its path, which stays
  // valid for the messages below.
  const Folder backups(std::move(folder.held.value()));
  const std::optional<std::string> newest = newestArchive(backups, kind);
  const char* word = kind == ArchiveKind::Full ? "full" : "saves";
  if (!newest) {
    return sayFailed("verify " + name + ": no " + word + " archive in " + dir);
  }
  // A backup folder of "/" would otherwise give a path with two slashes.
  const std::string path = (dir == "/" ? "" : dir) + "/" + *newest;
  printLine("verify " + name + ": listing " + path);
  // Flushed before tar starts, so the line can be seen while a long listing runs.
  flushOutput();
  Result<std::vector<Member>> members = listed(path);
  if (!members.ok()) {
    return sayFailed("verify " + name + ": " + members.error());
  }
  if (Status world = holdsWorld(members.value(), c, kind); !world.ok()) {
    const std::string aside = *newest + ".no-world";
    // Renamed within the folder opened above, not by its full path, so the file is looked for
    // where newestArchive found it. The exit status is a failure whether or not the rename works;
    // only the message differs.
    const int err = renameIn(backups, *newest, aside);
    return sayFailed(
        "verify " + name + ": " + path + " holds no world: " + world.error() +
        (err == 0 ? "; set aside as " + aside : "; not set aside: " + reasonText(err)));
  }
  printLine("verify " + name + ": " + path + " holds the world " + c.Config.WorldFile);
  return kCtlOk;
}

} // namespace hw
