/*
 * Replaces a server's game by building the new one in a copy beside the live folder and then
 * exchanging the two folders. update gathers the facts and paths into one Update, which every
 * later step reads, and passes the checked archive's descriptor down through switchedIfPrepared to
 * prepared. The order matters: the archive is checked while the server may still run, the stop and
 * the full backup come before the copy, and only a finished copy is exchanged. Each step reports
 * itself through step, and the first failure decides which way back is taken.
 */
#include "ctl_update.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ctl.h"
#include "ctl_as_user.h"
#include "ctl_console.h"
#include "ctl_facts.h"
#include "ctl_game.h"
#include "ctl_remove.h"
#include "ctl_say.h"
#include "ctl_step.h"
#include "ctl_systemd.h"
#include "report.h"
#include "way.h"

namespace hw {
namespace {

struct Update {
  std::string name;
  ServerFacts facts;
  passwd user{};
  std::string folder; // /opt/NAME
  std::string work;   // /opt/.NAME.update
  std::string kept;   // /opt/NAME.before-update
};

bool step(const Update& u, const std::string& what, const Status& done,
          std::string_view left = "") {
  return said("update " + u.name, what, done, left);
}

// The two folders, each swapped for the other in one step, in /opt, root's
// alone: neither is ever followed.
Status exchange(const Update& u) {
  // Both names are resolved inside the one held folder. RENAME_EXCHANGE needs both to exist and
  // leaves no moment in which either name is missing. Calling this a second time puts the folders
  // back, which is how switched returns to the old game.
  const std::size_t slash = u.folder.rfind('/');
  const std::string opt = u.folder.substr(0, slash);
  Result<OwnedFd> held = openTrustedFolder(opt);
  if (!held.ok()) {
    return fail(opt + ": " + held.error());
  }
  const std::string a = u.folder.substr(slash + 1);
  const std::string b = u.work.substr(slash + 1);
  if (renameat2(held.value().fd, a.c_str(), held.value().fd, b.c_str(), RENAME_EXCHANGE) != 0) {
    return fail("exchange " + u.folder + " and " + u.work + ": " + reasonText(errno));
  }
  return {};
}

// A folder of the user's beside the server's, made anew by root for the
// user alone, one that was there removed first.
Status userFolder(const Update& u, const std::string& path) {
  // Removal comes first because mkdir fails on a path that already exists, such as the work folder
  // left by an earlier update that failed.
  if (Status gone = removeAccountsFolder(path, &u.user); !gone.ok()) {
    return gone;
  }
  if (mkdir(path.c_str(), 0700) != 0 || chown(path.c_str(), u.user.pw_uid, u.user.pw_gid) != 0) {
    return fail(path + ": " + reasonText(errno));
  }
  return {};
}

// Whether the unit stays up for the seconds given: active and running at
// the end, and not restarted on the way.
Status staysUp(const Update& u, int settle) {
  // The restart count is read before and after the wait, because a game that crashed and was
  // started again can look "active running" at the end. With 2 before and 3 after, the check fails
  // whatever the state is.
  Result<Properties> before = unitProperties(u.facts.unit, {"NRestarts"});
  pauseFor(settle * 1000L);
  Result<Properties> after = unitProperties(u.facts.unit, {"ActiveState", "SubState", "NRestarts"});
  if (!before.ok() || !after.ok()) {
    return fail(before.ok() ? after.error() : before.error());
  }
  const auto value = [](const Properties& props, const char* key) {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
  };
  const Properties& now = after.value();
  const std::string state = value(now, "ActiveState") + " " + value(now, "SubState");
  const std::string restarts = value(now, "NRestarts");
  if (state != "active running" || restarts != value(before.value(), "NRestarts")) {
    return fail("the new game did not stay up (" + state + ", restarted " + restarts + " times)");
  }
  return {};
}

// The new game, in a copy of the server folder, made by the user.
bool prepared(const Update& u, int game) {
  // The chain stops at the first step that fails. The "/." after the source makes cp copy the
  // folder's contents, hidden files included, into the work folder that already exists, rather
  // than putting a folder inside it. The live folder is only read, so a failure here leaves the
  // old game as it was.
  return step(u, "a folder for the new game, " + u.work, userFolder(u, u.work)) &&
         step(u, "the server folder copied into it by " + std::string(u.user.pw_name),
              ranWell(asUser(u.user, {"cp", "-a", "--", u.folder + "/.", u.work}))) &&
         step(u, "the new game unpacked over the copy by " + std::string(u.user.pw_name),
              unpackGame(u.user, game, u.work));
}

bool switched(const Update& u, int settle) {
  const std::string& unit = u.facts.unit;
  // Up to here the server is stopped and the live folder unchanged. After the exchange the
  // server's path holds the new game and the work path holds the old one.
  if (!step(u, "switched to the new game", exchange(u), "; nothing switched")) {
    return false;
  }
  const Status started = systemctl({"start", "--", unit});
  const Status up = started.ok() ? staysUp(u, settle) : started;
  if (step(u, "started " + unit + ", and it stays up", up)) {
    // An older kept folder is removed only now that the new game has stayed up, which also clears
    // the name for the rename. If the rename fails, the old game remains in the work folder and
    // the update counts as failed, though the new game is running.
    static_cast<void>(removeAccountsFolder(u.kept, &u.user));
    return step(u, "the old game kept in " + u.kept,
                rename(u.work.c_str(), u.kept.c_str()) == 0 ? Status{}
                                                            : Status(fail(reasonText(errno))));
  }
  // The unit may still be running or restarting after a failed check, so it is told to stop before
  // its folder is exchanged under it.
  static_cast<void>(systemctl({"stop", "--", unit}));
  // The old game is started only if its folder is back in place. The failed new game then stays in
  // the work folder until the next update clears it.
  if (step(u, "back to the old game", exchange(u),
           "; the server is stopped, the old game in " + u.work)) {
    static_cast<void>(
        step(u, "started " + unit + " on the old game", systemctl({"start", "--", unit})));
  }
  return false;
}

// The new game prepared and switched to; when it could not be prepared,
// the old game, untouched, is started again.
bool switchedIfPrepared(const Update& u, int game, int settle) {
  if (prepared(u, game)) {
    return switched(u, settle);
  }
  // The result is still false when the old game starts well, because the update itself did not
  // happen.
  static_cast<void>(step(u, "started " + u.facts.unit + " on the old game, which is as it was",
                         systemctl({"start", "--", u.facts.unit})));
  return false;
}

} // namespace

int update(const std::string& name, const std::string& game, const std::string& sha256, int warn,
           int settle) {
  // Files and folders made from here on are closed to group and others unless a mode is set
  // explicitly; child processes inherit this too.
  umask(077);
  Update u{name, factsOf(name), {}, {}, {}, {}};
  if (!u.facts.config) {
    return sayFailed("update " + name + ": " + u.facts.configError);
  }
  Result<passwd> user = unitUser(u.facts);
  if (!user.ok()) {
    return sayFailed("update " + name + ": " + user.error());
  }
  u.user = user.value();
  u.folder = u.facts.config->Config.ServDir;
  const std::size_t slash = u.folder.rfind('/');
  // For /opt/alpha the last slash is at 4, so the work folder is /opt/.alpha.update and the kept
  // one /opt/alpha.before-update. All are in the same parent folder, as exchange requires.
  u.work = u.folder.substr(0, slash + 1) + "." + u.folder.substr(slash + 1) + ".update";
  u.kept = u.folder + ".before-update";
  // The archive is held open from the check until it is unpacked, so the later steps use this
  // descriptor and do not open the name again. A bad archive ends the update before the server is
  // touched.
  Result<OwnedFd> checked = checkedGame(game, sha256);
  if (!step(u, "the new game from " + game + " (SHA-256 checked)",
            checked.ok() ? Status{} : Status(fail(checked.error())))) {
    return kCtlFailed;
  }
  const auto active = u.facts.state.find("ActiveState");
  // Players are warned only when the unit is active. If the line cannot be typed, the failure is
  // reported, the wait is skipped and the update goes on.
  if (warn > 0 && active != u.facts.state.end() && active->second == "active" &&
      step(u, "warned the players, waiting " + std::to_string(warn) + " s",
           typeLine(u.facts, "The server goes down for an update in " + std::to_string(warn) +
                                 " seconds."))) {
    pauseFor(warn * 1000L);
  }
  const std::string full = "hostwright-backup-full@" + name + ".service";
  // Short-circuiting keeps the order: no backup unless the stop succeeded, and no new game without
  // a full backup. When the backup fails the server is left stopped, and the message says so.
  if (!step(u, "stopped " + u.facts.unit + " (it saves first)",
            systemctl({"stop", "--", u.facts.unit})) ||
      !step(u, "a full backup (" + full + ")", systemctl({"start", "--", full}),
            "; the server is stopped") ||
      !switchedIfPrepared(u, checked.value().fd, settle)) {
    return kCtlFailed;
  }
  return kCtlOk;
}

} // namespace hw
