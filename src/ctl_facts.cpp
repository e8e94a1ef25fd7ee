/*
 * Gathers what can be known of a server into one ServerFacts and judges it afterwards. factsOf
 * asks the configuration, the backup folder, systemd and the state folder, and records each
 * failure in the facts instead of stopping. problemsOf then turns the facts, a time and the age
 * bounds into lines of text without asking the system again. freshness runs the two over the
 * enabled servers and fails when any line comes out.
 */
#include "ctl_facts.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ctl.h"
#include "ctl_recovery.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "file.h"
#include "report.h"

namespace hw {
namespace {

// Unset, empty, zero, negative or not wholly a number, all give the fallback: "3600" is taken,
// "26h" is not.
long boundFrom(const char* variable, long otherwise) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') {
    return otherwise;
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // end points at the first character strtol did not use, so only the closing zero there means
  // that the whole text was a number.
  return *end == '\0' && value > 0 ? value : otherwise;
}

// The backup folder as another user than root holds it: as it is, for
// reading alone (root's is held once it and its way are root's alone).
Result<OwnedFd> backupsHeld(const std::string& path) {
  OwnedFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0) {
    return fail(reasonText(errno));
  }
  return fd;
}

// Needs facts.config to be set. The folder's path is stored before it is opened, so that a failure
// can still be told with its path.
void readBackups(ServerFacts& facts) {
  BackupFolder folder = backupFolderOf(*facts.config);
  facts.backupDir = folder.path;
  // Root takes the handle that backupFolderOf made under its stricter conditions; another user
  // opens the folder plainly, and the system's permissions decide.
  Result<OwnedFd> held = geteuid() == 0 ? std::move(folder.held) : backupsHeld(folder.path);
  if (!held.ok()) {
    facts.backupsError = held.error();
    return;
  }
  const Folder backups(std::move(held.value()));
  for (auto [kind, into] :
       {std::pair{ArchiveKind::Saves, &facts.saves}, std::pair{ArchiveKind::Full, &facts.full}}) {
    // The last entry is kept as the newest, so this rests on archivesIn giving the oldest first.
    // With no archive the field stays empty.
    std::vector<ArchiveFile> all = archivesIn(backups, kind);
    if (!all.empty()) {
      *into = std::move(all.back());
    }
  }
}

// Gives both states as one text, such as "active running", the exact text problemsOf compares
// with; either one missing makes the state unknown.
std::string unitState(const ServerFacts& facts) {
  const auto active = facts.state.find("ActiveState");
  const auto sub = facts.state.find("SubState");
  if (active == facts.state.end() || sub == facts.state.end()) {
    return "state unknown";
  }
  return active->second + " " + sub->second;
}

} // namespace

ServerFacts factsOf(const std::string& name) {
  ServerFacts facts;
  facts.name = name;
  Result<GoConfig> cfg = serverConfig(name);
  // Stands in when the configuration cannot be read: a unit name is still needed to ask systemd,
  // and the one for a server in screen is then assumed.
  GoConfig screen;
  screen.Config.UseScreen = true;
  facts.unit = serverUnit(name, cfg.ok() ? cfg.value() : screen);
  if (cfg.ok()) {
    // Has to be stored before readBackups, which reads it from the facts.
    facts.config = std::move(cfg.value());
    readBackups(facts);
  } else {
    facts.configError = cfg.error();
  }
  facts.enabled = unitEnabled(facts.unit);
  Result<Properties> state =
      unitProperties(facts.unit, {"ActiveState", "SubState", "ActiveEnterTimestamp", "MainPID",
                                  "User", "NRestarts"});
  if (state.ok()) {
    facts.state = std::move(state.value());
  } else {
    facts.stateError = state.error();
  }
  facts.savesTimer = unitEnabled("hostwright-backup-saves@" + name + ".timer");
  facts.fullTimer = unitEnabled("hostwright-backup-full@" + name + ".timer");
  facts.offsiteTimer = unitEnabled("hostwright-offsite@" + name + ".timer");
  struct stat st {};
  // The file's modification time is the time of the last copy; its content is not read. Without
  // the file the field keeps its initial value, and problemsOf reads 0 as no copy yet.
  if (stat((stateFolder(name) + "/copied").c_str(), &st) == 0) {
    facts.copied = st.st_mtime;
  }
  return facts;
}

// A property systemd did not give and an empty one look the same to the caller.
std::string stateOf(const ServerFacts& facts, const char* property) {
  const auto it = facts.state.find(property);
  return it == facts.state.end() ? std::string() : it->second;
}

// An empty User= is not looked up, and root is refused, so a caller never types or attaches as
// root. The strings in the result belong to getpwnam and last until the next lookup.
Result<passwd> unitUser(const ServerFacts& facts) {
  const std::string name = stateOf(facts, "User");
  const passwd* pw = name.empty() ? nullptr : getpwnam(name.c_str());
  if (pw == nullptr || pw->pw_uid == 0) {
    return fail(facts.unit + " names no user of its own (User=" + name + ")");
  }
  return *pw;
}

AgeBounds ageBounds() {
  // Holds the type's own defaults, each of which stands unless its variable has a usable number.
  const AgeBounds otherwise;
  return {boundFrom("SAVES_MAX_AGE", otherwise.saves), boundFrom("FULL_MAX_AGE", otherwise.full),
          boundFrom("OFFSITE_MAX_AGE", otherwise.offsite)};
}

// Rounds down and changes unit only from two of the larger one: 7199 s is "119 minutes", 7200 s "2
// hours", 172799 s "47 hours" and 172800 s "2 days".
std::string ageText(long seconds) {
  if (seconds >= 172800) {
    return std::to_string(seconds / 86400) + " days";
  }
  if (seconds >= 7200) {
    return std::to_string(seconds / 3600) + " hours";
  }
  return std::to_string(seconds / 60) + " minutes";
}

// Takes for granted that the unit is enabled: the first message says so, and facts.enabled is not
// looked at. An empty result means that nothing was found wrong.
std::vector<std::string> problemsOf(const ServerFacts& facts, std::time_t now,
                                    const AgeBounds& bounds) {
  std::vector<std::string> found;
  const std::string& name = facts.name;
  // Cuts eight characters, the length of ".service", off the end for the message. The unit's name
  // has to be at least that long, as the subtraction is unsigned.
  const std::string unit = facts.unit.substr(0, facts.unit.size() - 8);
  if (const std::string state = unitState(facts); state != "active running") {
    found.push_back(unit + ": enabled, but not running (" + state + ")");
  }
  // Without a configuration the backup folder is unknown, so its archives are not judged and this
  // reason stands for them.
  if (!facts.config) {
    found.push_back(name + ": " + facts.configError);
    return found;
  }
  const struct Kind {
    const char* word;
    bool timer;
    // Refers to the field in facts without copying it, so the table must not outlive this call.
    const std::optional<ArchiveFile>& newest;
    long bound;
  } kinds[] = {{"saves", facts.savesTimer, facts.saves, bounds.saves},
               {"full", facts.fullTimer, facts.full, bounds.full}};
  if (!facts.backupsError.empty()) {
    found.push_back(name + ": " + facts.backupDir + ": " + facts.backupsError);
  }
  for (const Kind& k : kinds) {
    const std::string timer = std::string("hostwright-backup-") + k.word + "@" + name + ".timer";
    if (!k.timer) {
      std::string line = name + ": not backed up (";
      line += k.word;
      line += "): " + timer + " is not enabled";
      found.push_back(line);
    }
    // The folder's error was told once above. Going on would also report archives as missing that
    // merely could not be seen; the timer was still checked.
    if (!facts.backupsError.empty()) {
      continue;
    }
    // An age equal to the bound passes. With a bound of 93600 s, an archive of 93601 s is
    // reported, and both ages then read "26 hours" because ageText rounds down.
    if (!k.newest) {
      found.push_back(name + ": no " + k.word + " archive in " + facts.backupDir);
    } else if (const long old = now - k.newest->time.tv_sec; old > k.bound) {
      found.push_back(name + ": the newest " + k.word + " archive, " + k.newest->name + ", is " +
                      ageText(old) + " old (the bound is " + ageText(k.bound) + ")");
    }
  }
  // Copies off the machine are optional: with the timer not enabled, nothing is said of them,
  // however old the last one is.
  if (facts.offsiteTimer && facts.copied == 0) {
    found.push_back(name + ": not copied off the machine yet");
  } else if (facts.offsiteTimer && now - facts.copied > bounds.offsite) {
    found.push_back(name + ": the last copy off the machine is " + ageText(now - facts.copied) +
                    " old (the bound is " + ageText(bounds.offsite) + ")");
  }
  return found;
}

int freshness() {
  // Taken once, so that all servers are measured against the same moment.
  const std::time_t now = std::time(nullptr);
  tellRecoveries(now);
  const AgeBounds bounds = ageBounds();
  bool any = false;
  // Goes on after a problem, so one run tells those of all enabled servers.
  for (const std::string& name : enabledServers()) {
    for (const std::string& line : problemsOf(factsOf(name), now, bounds)) {
      static_cast<void>(sayFailed(line));
      any = true;
    }
  }
  return any ? kCtlFailed : kCtlOk;
}

} // namespace hw
