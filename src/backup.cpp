#include "backup.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "file.h"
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
  Invocation tar;
  if (cmd == "full") {
    printLine("Starting full server backup");
    tar = fullBackup(c, timeStamp(std::time(nullptr)));
  } else if (cmd == "saves") {
    printLine("Backing up saves");
    tar = savesBackup(c, timeStamp(std::time(nullptr)));
  } else {
    return true;
  }
  const std::string& archive = tar.args[1];
  // Backups into one folder run one after the other, so that two never
  // write into one archive.
  FolderLock lock(archive.substr(0, archive.rfind('/') + 1));
  std::optional<FileMark> before = fileMark(archive);
  std::optional<std::string> err = runAndWait(tar);
  if (!err) {
    return true;
  }
  // A failed tar leaves no broken archive under a good name; a file that it
  // never opened is not its own, and stays.
  // (A path with a NUL byte never reached tar, and would name another file.)
  std::optional<FileMark> after = fileMark(archive);
  bool whole = archive.find('\0') == std::string::npos;
  if (whole && after && after->regular && !sameMark(before, after)) {
    unlink(archive.c_str());
  }
  print("Backup Failed: " + *err + "\n");
  return false;
}

} // namespace hw
