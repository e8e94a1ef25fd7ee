#include "backup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "archive.h"
#include "report.h"

namespace hw {

std::string timeStamp(std::time_t now) {
  tzset();
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string stamp(text, static_cast<size_t>(n));
  long offset = local.tm_gmtoff;
  if (offset == 0) {
    return stamp + "Z";
  }
  char sign = offset < 0 ? '-' : '+';
  long minutes = std::labs(offset) / 60;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return stamp + text;
}

std::string fullBackupName(const GoConfig& c, std::string_view stamp) {
  return c.Config.BackupDir + "/ServerBackup." + std::string(stamp) + ".tgz";
}

std::string savesBackupName(const GoConfig& c, std::string_view stamp) {
  return c.Config.BackupDir + "/SaveBackup." + std::string(stamp) + ".tgz";
}

std::string saveDir(const GoConfig& c) { return c.Config.ServDir + "/saves"; }

Invocation fullBackup(const GoConfig& c, std::string_view stamp) {
  return {"tar", {"-czf", fullBackupName(c, stamp), c.Config.ServDir}};
}

Invocation savesBackup(const GoConfig& c, std::string_view stamp) {
  return {"tar", {"-czf", savesBackupName(c, stamp), saveDir(c)}};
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
  std::optional<std::string> err =
      writeArchive(full ? fullBackup(c, stamp) : savesBackup(c, stamp), hold);
  if (!err) {
    return true;
  }
  print("Backup Failed: " + *err + "\n");
  flushOutput();
  return false;
}

} // namespace hw
