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

// An archive to write, and the tar that writes it to its standard output.
struct ArchiveJob {
  std::string archive;
  Invocation tar;
};

// fullBackupName, by tar --sparse -czf - -- SERVDIR: after "--" no value is
// read as an option
ArchiveJob fullBackup(const GoConfig& c, std::string_view stamp);

// savesBackupName, by tar --sparse -czf - -- SERVDIR/saves
ArchiveJob savesBackup(const GoConfig& c, std::string_view stamp);

// Runs the "full" or "saves" backup (see writeArchive); any other word does
// nothing. When the backup did not succeed, prints "Backup Failed: ERROR"
// and returns false; an earlier archive of the same name is never lost. A
// SIGINT, SIGQUIT or SIGHUP that came while the archive was written ends the
// tool once that line is out.
[[nodiscard]] bool backUp(std::string_view cmd, const GoConfig& c);

} // namespace hw
