/*
 * Decides whether a backup may start by comparing free space with the size of the newest archive
 * of the same kind. space collects the numbers from the held backup folder, and roomFor does the
 * comparison on plain values and words the refusal.
 */
#include "ctl_space.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "archives.h"
#include "ctl.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "report.h"

namespace hw {

std::string bytesText(std::uint64_t bytes) {
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // 65536 bytes start as 64 and stay "64.0 KiB"; 1572864 start as 1536 and become "1.5 MiB". The
  // bound on unit keeps the index inside the table.
  while (value >= 1024 && unit + 1 < sizeof units / sizeof *units) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

Status roomFor(std::uint64_t free, std::uint64_t size, std::uint64_t last,
               const std::string& folder, const char* kind) {
  const std::uint64_t reserve = size / 100;
  // free >= last is tested first because the unsigned subtraction would wrap below zero. With size
  // 1000 and last 100 the reserve is 10, so 110 free passes and 109 does not.
  if (free >= last && free - last >= reserve) {
    return {};
  }
  return fail(folder + " has " + bytesText(free) + " free, less than the newest " + kind +
              " archive (" + bytesText(last) + ") and a reserve of " + bytesText(reserve) +
              ": the backup does not start");
}

int space(const std::string& name, ArchiveKind kind) {
  Result<GoConfig> cfg = serverConfig(name);
  if (!cfg.ok()) {
    return sayFailed("space " + name + ": " + cfg.error());
  }
  BackupFolder folder = backupFolderOf(cfg.value());
  if (!folder.held.ok()) {
    return sayFailed("space " + name + ": " + folder.path + ": " + folder.held.error());
  }
  const Folder backups(std::move(folder.held.value()));
  struct statvfs fs {};
  if (fstatvfs(backups.fd, &fs) != 0) {
    return sayFailed("space " + name + ": " + folder.path + ": " + reasonText(errno));
  }
  // Stays 0 when there is no archive or its size can't be read; then only the reserve is asked
  // for.
  std::uint64_t last = 0;
  if (std::optional<std::string> newest = newestArchive(backups, kind)) {
    struct stat st {};
    if (fstatat(backups.fd, newest->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      last = static_cast<std::uint64_t>(st.st_size);
    }
  }
  // statvfs counts its blocks in f_frsize units; f_bsize stands in when that is 0.
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const char* word = kind == ArchiveKind::Full ? "full" : "saves";
  Status room = roomFor(static_cast<std::uint64_t>(fs.f_bavail) * unit,
                        static_cast<std::uint64_t>(fs.f_blocks) * unit, last, folder.path, word);
  if (!room.ok()) {
    return sayFailed("space " + name + ": " + room.error());
  }
  printLine("space " + name + ": " + folder.path + " has room for a " + word + " backup");
  return kCtlOk;
}

} // namespace hw
