/*
 * Lists a server's archives and tests each by having tar read it. The backup folder is opened once
 * and held while the names of both kinds are gathered, then the entries are sorted by time and
 * written as text or as one JSON array. A broken archive does not stop the listing; it only turns
 * the exit status into a failure at the end.
 */
#include "ctl_archives.h"

#include <algorithm>

#include "archives.h"
#include "ctl.h"
#include "ctl_json.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "ctl_space.h"
#include "report.h"
#include "run.h"

namespace hw {
namespace {

struct Listed {
  const char* kind;
  ArchiveFile file;
  bool whole;
};

// Whether tar reads the archive through to its end.
bool whole(const std::string& path) {
  // Listing makes tar decompress everything, so a cut-off archive ends with another status than 0.
  // Without --force-local a colon in the path would make tar take the part before it for a host.
  return runAndWait({"tar", {"--force-local", "-tzf", path}}).exitedWith(0);
}

std::string timeText(std::time_t t) {
  const LocalTime local = localTime(t, '-', ' ');
  return std::string(local.text, local.length);
}

} // namespace

int archives(const std::string& name, bool json) {
  Result<GoConfig> cfg = serverConfig(name);
  if (!cfg.ok()) {
    return sayFailed("archives " + name + ": " + cfg.error());
  }
  BackupFolder folder = backupFolderOf(cfg.value());
  // With "/" as the folder, joining would give "//NAME"; the empty string gives "/NAME".
  const std::string dir = folder.path == "/" ? "" : folder.path;
  if (!folder.held.ok()) {
    return sayFailed("archives " + name + ": " + folder.path + ": " + folder.held.error());
  }
  const Folder backups(std::move(folder.held.value()));
  std::vector<Listed> all;
  for (auto [kind, word] :
       {std::pair{ArchiveKind::Saves, "saves"}, std::pair{ArchiveKind::Full, "full"}}) {
    for (ArchiveFile& f : archivesIn(backups, kind)) {
      const bool ok = whole(dir + "/" + f.name);
      all.push_back({word, std::move(f), ok});
    }
  }
  // Compares whole seconds. The sort is stable, so archives of the same second stay as gathered,
  // saves before full.
  std::stable_sort(all.begin(), all.end(), [](const Listed& a, const Listed& b) {
    return a.file.time.tv_sec < b.file.time.tv_sec;
  });
  std::string out = json ? "[" : "";
  bool broken = false;
  for (const Listed& a : all) {
    broken = broken || !a.whole;
    if (json) {
      // The opening bracket alone has length 1, so the first entry gets no comma and each later
      // one does.
      out += out.size() > 1 ? ",{\"archive\":" : "{\"archive\":";
      appendJson(out, dir + "/" + a.file.name);
      out += std::string(",\"kind\":\"") + a.kind +
             "\",\"time\":" + std::to_string(a.file.time.tv_sec) +
             ",\"size\":" + std::to_string(a.file.size) +
             ",\"whole\":" + (a.whole ? "true" : "false") + "}";
    } else {
      out += dir + "/" + a.file.name + "  " + a.kind + "  " + timeText(a.file.time.tv_sec) + "  " +
             bytesText(a.file.size) + "  " + (a.whole ? "whole" : "NOT WHOLE") + "\n";
    }
  }
  print(json ? out + "]\n" : out);
  return broken ? kCtlFailed : kCtlOk;
}

} // namespace hw
