// What hostwrightctl knows of one server, read from its config.yml, its
// unit, its timers, its backup folder and the stamp of its last copy off
// the machine; and the rule that says what of it is wrong.
#pragma once

#include <ctime>
#include <optional>
#include <pwd.h>
#include <string>
#include <vector>

#include "archives.h"
#include "config.h"
#include "ctl_systemd.h"

namespace hw {

struct ServerFacts {
  std::string name;
  std::optional<GoConfig> config;
  std::string configError;
  std::string unit; // hostwright@NAME.service, or the foreground one
  bool enabled = false;
  // ActiveState, SubState, ActiveEnterTimestamp, MainPID, User, NRestarts.
  Properties state;
  std::string stateError;
  std::string backupDir;
  std::string backupsError;
  std::optional<ArchiveFile> saves, full;
  bool savesTimer = false, fullTimer = false, offsiteTimer = false;
  std::time_t copied = 0; // the last copy off the machine that succeeded
};

// One of the unit's properties in state; empty when systemd gave none.
std::string stateOf(const ServerFacts& facts, const char* property);

// Everything above, for the server of that name. Each part that cannot be
// read says why in its error, and the others are still read.
ServerFacts factsOf(const std::string& name);

// The unit's User=, a user of its own: never root; else why not.
Result<passwd> unitUser(const ServerFacts& facts);

// The oldest that each kind's newest archive, and the last copy off the
// machine, may be, in seconds: $SAVES_MAX_AGE, $FULL_MAX_AGE and
// $OFFSITE_MAX_AGE, else 26 hours, 8 days and 2 days.
struct AgeBounds {
  long saves = 93600;
  long full = 691200;
  long offsite = 172800;
};
AgeBounds ageBounds();

// "3 days", "27 hours", "12 minutes".
std::string ageText(long seconds);

// What is wrong with a server whose unit is enabled, each a line that
// names it: a unit that does not run, a backup timer that is not enabled,
// a kind with no archive or whose newest is older than its bound, a copy
// off the machine (where its timer is enabled) missing or too old.
std::vector<std::string> problemsOf(const ServerFacts& facts, std::time_t now,
                                    const AgeBounds& bounds);

// hostwrightctl freshness: problemsOf every enabled server, each line a
// warning; fails when there is one.
int freshness();

} // namespace hw
