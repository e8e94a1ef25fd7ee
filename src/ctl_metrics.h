// hostwrightctl metrics: the servers themselves for Prometheus, beside the
// backups' own metrics, in node_exporter's textfile folder.
#pragma once

#include <string>
#include <vector>

#include "ctl_facts.h"

namespace hw {

// One server's series, as read now.
struct ServerSeries {
  std::string name;
  bool up = false;
  long restarts = -1;         // systemd's count of this unit's restarts; -1 unknown
  std::time_t lastCrash = 0;  // when its unit last failed, 0 never
  long long worldBytes = -1;  // -1: no world
  std::time_t worldSaved = 0; // the world file's time
  long long backupFree = -1;  // room for users in its backup folder
  long long backupSize = -1;  // that file system's size
};

// The text in Prometheus' format, each family's HELP and TYPE once.
std::string seriesText(const std::vector<ServerSeries>& servers);

// Reads every enabled server's series and replaces
// /var/lib/prometheus/node-exporter/hostwright-servers.prom in one rename,
// where that folder is root's alone; writes nothing where it is missing.
int metrics();

} // namespace hw
