#include "backup.h"

#include <cstdio>
#include <cstdlib>

#include "archive.h"
#include "report.h"

namespace hw {

std::string timeStamp(std::time_t now) {
  const LocalTime local = localTime(now, '-', 'T');
  std::string stamp(local.text, local.length);
  if (local.offset == 0) {
    return stamp + "Z";
  }
  char zone[48];
  const long minutes = std::labs(local.offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", local.offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return stamp + zone;
}

std::string fullBackupName(const GoConfig& c, std::string_view stamp) {
  return c.Config.BackupDir + "/" + archiveName(ArchiveKind::Full, stamp);
}

std::string savesBackupName(const GoConfig& c, std::string_view stamp) {
  return c.Config.BackupDir + "/" + archiveName(ArchiveKind::Saves, stamp);
}

std::string saveDir(const GoConfig& c) { return c.Config.ServDir + "/saves"; }

namespace {

// tar writes the archive to its standard output, a file that the tool made,
// so that it never opens a name in the backup folder (and a name such as
// "host:file" is never a remote archive); a sparse file is stored as its
// data and holes, so that a huge empty one costs nothing.
Invocation tarOf(const std::string& folder) {
  return {"tar", {"--sparse", "-czf", "-", "--", folder}};
}

} // namespace

ArchiveJob fullBackup(const GoConfig& c, std::string_view stamp) {
  return {fullBackupName(c, stamp), tarOf(c.Config.ServDir)};
}

ArchiveJob savesBackup(const GoConfig& c, std::string_view stamp) {
  return {savesBackupName(c, stamp), tarOf(saveDir(c))};
}

bool backUp(std::string_view cmd, const GoConfig& c) {
  const bool full = cmd == "full";
  if (full) {
    printLine("Starting full server backup");
  } else if (cmd == "saves") {
    printLine("Backing up saves");
  } else {
    return true;
  }
  // The message is out before the clock is read: the archive's time is
  // never earlier than its message.
  flushOutput();
  const std::string stamp = timeStamp(std::time(nullptr));
  // A SIGINT, SIGQUIT or SIGHUP held while the archive is written takes
  // effect once the run has said how it went.
  GroupSignalHold hold;
  const ArchiveJob job = full ? fullBackup(c, stamp) : savesBackup(c, stamp);
  Status written = writeArchive(job.archive, job.tar, hold);
  if (written.ok()) {
    return true;
  }
  print("Backup Failed: " + written.error() + "\n");
  flushOutput();
  return false;
}

} // namespace hw
