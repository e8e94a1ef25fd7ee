// hostwrightctl list and status: the servers at a glance, and one in full,
// as text or as JSON for scripts.
#pragma once

#include <string>

namespace hw {

// One line per server (those with a folder below /etc/hostwright, and
// those whose unit is enabled): its name, its unit's state, its port, the
// age of its newest saves and full archives, and how many problems it has.
// Fails when any server has one.
int list(bool json);

// One server in full: its unit's state and since when, its restarts, port
// and user, its newest archives with their age and size, its last copy off
// the machine, its next backups, the problems that the freshness check
// would tell, and its warnings of the last day. Fails when it has a
// problem.
int status(const std::string& name, bool json);

} // namespace hw
