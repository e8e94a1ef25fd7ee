// hostwrightctl: the admin's commands around hostwright, for the servers
// that the package sets up (config.yml in /etc/hostwright/NAME).
#pragma once

#include <string>
#include <vector>

#include "server_name.h"

namespace hw {

// Its exit statuses.
enum CtlStatus : int {
  kCtlOk = 0,
  kCtlFailed = 1,  // the command ran and found or met a failure, said on stderr
  kCtlUsage = 2,   // words it does not take
  kCtlNotRoot = 3, // a command that needs root, run by another user
};

// Runs the command the words name; its exit status.
int ctl(const std::vector<std::string>& words);

// The folder that holds a server's config.yml: /etc/hostwright/NAME, or
// below $HOSTWRIGHT_ETC when it is set (another layout, or a test's).
std::string configFolder(const std::string& name);

// The folder of root's state for a server: /var/lib/hostwright/NAME, or
// below $HOSTWRIGHT_STATE when it is set.
std::string stateFolder(const std::string& name);

} // namespace hw
