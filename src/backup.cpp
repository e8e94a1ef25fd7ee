#include "backup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "file.h"
#include "report.h"
#include "signals.h"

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

namespace {

// How long a backup waits for the folder's lock between two looks for a
// SIGTERM.
constexpr int kLockPollMillis = 20;

// The folder that an archive path names; the path always holds a "/".
std::string folderOf(const std::string& archive) {
  size_t slash = archive.rfind('/');
  return slash == 0 ? "/" : archive.substr(0, slash);
}

// Runs tar under the folder's lock, with an earlier archive of the same name
// kept aside until the new one is on disk; the error text of a failed
// backup. Exit status 1 of tar means a whole archive in which some file
// changed while tar read it: that archive stays, and the error is still
// reported. After any other failure nothing that this tar wrote stays, and
// the earlier archive is back.
std::optional<std::string> writeArchive(const Invocation& tar) {
  const std::string& archive = tar.args[1];
  if (archive.find('\0') != std::string::npos) {
    // Refused before tar runs; here it would name another file.
    return runAndWait(tar);
  }
  const std::string folder = folderOf(archive);
  // Backups into one folder run one after the other, so that two never
  // write into one archive; a SIGTERM ends the wait, and tar never starts.
  FolderLock lock(folder, [] { return termArrived(kLockPollMillis); });
  if (lock.gaveUp || termArrived(0)) {
    return "signal: " + signalName(SIGTERM);
  }
  // tar always writes a new file: a link at the name is moved, never
  // written through. A folder or a FIFO there is left to tar to report.
  const std::string aside = asideName(archive);
  const Entry before = entryAt(archive);
  const bool setAside = before == Entry::Regular || before == Entry::Link;
  if (setAside) {
    if (std::optional<std::string> err = renameFile(archive, aside)) {
      return err;
    }
  }
  std::optional<std::string> err = runAndWait(tar, Wait::Descendants);
  bool keep = !err || *err == "exit status 1";
  if (keep) {
    if (std::optional<std::string> synced = syncToDisk(archive, folder)) {
      err = synced;
      keep = false;
    }
  }
  if (keep) {
    if (setAside) {
      unlink(aside.c_str());
    }
    return err;
  }
  // Unless something else stood there, the name was free when tar started:
  // a file there now is this tar's.
  if (before != Entry::Other && entryAt(archive) == Entry::Regular) {
    unlink(archive.c_str());
  }
  if (setAside) {
    renameFile(aside, archive);
  }
  return err;
}

} // namespace

std::string asideName(const std::string& archive) {
  size_t slash = archive.rfind('/') + 1;
  return archive.substr(0, slash) + "." + archive.substr(slash) + ".previous";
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
  std::optional<std::string> err =
      writeArchive(full ? fullBackup(c, stamp) : savesBackup(c, stamp));
  if (!err) {
    return true;
  }
  print("Backup Failed: " + *err + "\n");
  return false;
}

} // namespace hw
