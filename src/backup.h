// The backup command: time-stamped gzip tar archives of the server folder or
// of its "saves" folder.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "config.h"
#include "run.h"

namespace hw {

// The local time (TZ decides) in RFC 3339 form to the second:
// "2026-12-20T04:43:59Z" at a zero offset, else "...+02:00" or "...-05:30".
std::string timeStamp(std::time_t now);

// "BACKUPDIR/ServerBackup.STAMP.tgz"
std::string fullBackupName(const GoConfig& c, std::string_view stamp);

// "BACKUPDIR/SaveBackup.STAMP.tgz"
std::string savesBackupName(const GoConfig& c, std::string_view stamp);

// "SERVDIR/saves"
std::string saveDir(const GoConfig& c);

// tar -czf ARCHIVE SERVDIR
Invocation fullBackup(const GoConfig& c, std::string_view stamp);

// tar -czf ARCHIVE SERVDIR/saves
Invocation savesBackup(const GoConfig& c, std::string_view stamp);

// Where an earlier archive of the same name waits while tar writes the new
// one: "DIR/.NAME.previous", in the same folder, so that a rename moves it.
std::string asideName(const std::string& archive);

// Runs the "full" or "saves" backup; any other word does nothing. tar runs
// under an exclusive lock on the backup folder, and the run waits for tar
// and for everything that tar started. An archive that tar wrote whole
// (exit status 0 or 1) is synced to disk before the run ends. When the
// backup did not succeed, prints "Backup Failed: ERROR" and returns false;
// an earlier archive of the same name is never lost.
bool backUp(std::string_view cmd, const GoConfig& c);

} // namespace hw
