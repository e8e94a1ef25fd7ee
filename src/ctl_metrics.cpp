/*
 * Gathers figures for each enabled server and publishes them as one Prometheus text file. seriesOf
 * fills a ServerSeries from the server's facts and the file system, leaving defaults where
 * something cannot be read; seriesText turns the list into gauges and omits those defaults.
 * metrics holds the target folder open, checks its owner and mode, and writes a temporary file
 * there that a rename puts in place, so a reader meets the old text or the new, not half of one.
 */
#include "ctl_metrics.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "ctl.h"
#include "ctl_say.h"
#include "ctl_systemd.h"
#include "file.h"
#include "report.h"
#include "world_check.h"

namespace hw {
namespace {

const char kFolder[] = "/var/lib/prometheus/node-exporter";
const char kFile[] = "hostwright-servers.prom";

std::string line(const char* family, const std::string& server, long long value) {
  return std::string(family) + "{server=\"" + server + "\"} " + std::to_string(value) + "\n";
}

ServerSeries seriesOf(const std::string& name) {
  const ServerFacts f = factsOf(name);
  ServerSeries s;
  s.name = name;
  s.up = stateOf(f, "ActiveState") == "active" && stateOf(f, "SubState") == "running";
  // Text that is empty or has a non-digit becomes -1, which seriesText leaves out; stol would
  // throw on text without leading digits.
  const std::string restarts = stateOf(f, "NRestarts");
  s.restarts = restarts.empty() || restarts.find_first_not_of("0123456789") != std::string::npos
                   ? -1
                   : std::stol(restarts);
  struct stat st {};
  if (stat((stateFolder("alerts.d") + "/" + f.unit.substr(0, f.unit.size() - 8) + ".crashed")
               .c_str(),
           &st) == 0) {
    s.lastCrash = st.st_mtime;
  }
  const std::optional<std::string> world = f.config ? worldPath(*f.config) : std::nullopt;
  // lstat with the regular-file test means a link in the world's place is not measured; both world
  // fields then keep their defaults.
  if (world && lstat(world->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    s.worldBytes = st.st_size;
    s.worldSaved = st.st_mtime;
  }
  struct statvfs fs {};
  if (f.config && statvfs(f.backupDir.c_str(), &fs) == 0) {
    // f_bavail leaves out blocks reserved for root, and both factors are widened before the
    // product so that it is computed in long long.
    s.backupFree = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    s.backupSize = static_cast<long long>(fs.f_blocks) * static_cast<long long>(fs.f_frsize);
  }
  return s;
}

} // namespace

std::string seriesText(const std::vector<ServerSeries>& servers) {
  struct Column {
    const char* family;
    const char* help;
    long long (*of)(const ServerSeries&);
  };
  // The lambdas capture nothing, so they convert to the plain function pointers in Column. A new
  // gauge needs one row here.
  const Column columns[] = {
      {"hostwright_server_up", "Whether the server's unit is active and running (1) or not (0).",
       [](const ServerSeries& s) { return static_cast<long long>(s.up); }},
      {"hostwright_server_restarts", "How often systemd has restarted the server's unit.",
       [](const ServerSeries& s) { return static_cast<long long>(s.restarts); }},
      {"hostwright_server_last_crash_timestamp_seconds",
       "When the server's unit last ended without systemctl stop, in seconds since the epoch.",
       [](const ServerSeries& s) { return static_cast<long long>(s.lastCrash); }},
      {"hostwright_server_world_size_bytes", "The size of the server's world file.",
       [](const ServerSeries& s) { return s.worldBytes; }},
      {"hostwright_server_world_saved_timestamp_seconds",
       "When the server's world file was last written, in seconds since the epoch.",
       [](const ServerSeries& s) { return static_cast<long long>(s.worldSaved); }},
      {"hostwright_backup_folder_free_bytes", "The room for users in the server's backup folder.",
       [](const ServerSeries& s) { return s.backupFree; }},
      {"hostwright_backup_folder_size_bytes", "The size of the file system of the backup folder.",
       [](const ServerSeries& s) { return s.backupSize; }},
  };
  std::string out;
  // Families form the outer loop because the format wants all samples of a family together under
  // its HELP and TYPE.
  for (const Column& c : columns) {
    out += std::string("# HELP ") + c.family + " " + c.help + "\n# TYPE " + c.family + " gauge\n";
    for (const ServerSeries& s : servers) {
      const long long v = c.of(s);
      // Unknown (-1) and never (0 for a time) are left out.
      const bool time = std::string(c.family).find("timestamp") != std::string::npos;
      // Zero is dropped only for families with timestamp in their name: 0 restarts or up 0 is
      // printed, a last crash of 0 is not. A new time family must keep that word in its name.
      if (v >= 0 && !(time && v == 0)) {
        out += line(c.family, s.name, v);
      }
    }
  }
  return out;
}

int metrics() {
  std::vector<ServerSeries> servers;
  for (const std::string& name : enabledServers()) {
    servers.push_back(seriesOf(name));
  }
  OwnedFd held(open(kFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (held.fd < 0) {
    // A missing folder counts as success, so a machine without the exporter does not report an
    // error.
    return errno == ENOENT
               ? kCtlOk
               : sayFailed(std::string("metrics: ") + kFolder + ": " + reasonText(errno));
  }
  // Its parent is the user prometheus's, who could swap the folder: only a
  // folder of root's that root alone may write is written.
  if (fstat(held.fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    return sayFailed(std::string("metrics: ") + kFolder + " is not root's alone: nothing written");
  }
  const Folder folder(std::move(held));
  const std::string fresh = std::string(".") + kFile + ".new";
  // Clears what an interrupted run may have left; usually there is nothing, so the result is
  // ignored. The .new ending keeps the temporary file from the collector, which takes *.prom.
  static_cast<void>(removeIn(folder, fresh));
  OwnedFd file(-1);
  const std::string text = seriesText(servers);
  int e = createIn(folder, fresh, file);
  // The mode is set explicitly, before the rename, so that the exporter's own user can read the
  // file as soon as it appears.
  if (e == 0 && (write(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
                 fchmod(file.fd, 0644) != 0)) {
    e = errno;
  }
  if (e != 0 || (e = renameIn(folder, fresh, kFile)) != 0) {
    static_cast<void>(removeIn(folder, fresh));
    return sayFailed(std::string("metrics: ") + kFolder + "/" + kFile + ": " + reasonText(e));
  }
  return kCtlOk;
}

} // namespace hw
