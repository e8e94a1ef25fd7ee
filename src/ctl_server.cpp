/*
 * Turns a server's name into its decoded config.yml, and a decoded config into its opened backup
 * folder.
 */
#include "ctl_server.h"

#include <cerrno>
#include <unistd.h>

#include "ctl.h"
#include "report.h"
#include "way.h"

namespace hw {

Result<GoConfig> serverConfig(const std::string& name) {
  const std::string folder = configFolder(name);
  if (chdir(folder.c_str()) != 0) {
    return fail(folder + ": " + reasonText(errno));
  }
  // The bare name is looked up in the folder that chdir just entered. The process stays there
  // after the return.
  Result<std::string> bytes = readTrusted("config.yml", kMaxConfigBytes);
  Result<GoConfig> cfg = bytes.ok() ? decodeCfg(bytes.value()) : fail(bytes.error());
  if (!cfg.ok()) {
    return fail(folder + "/config.yml: " + cfg.error());
  }
  return cfg;
}

BackupFolder backupFolderOf(const GoConfig& cfg) {
  const std::string path = cfg.Config.BackupDir.empty() ? "/" : cfg.Config.BackupDir;
  return {path, openTrustedFolder(path)};
}

} // namespace hw
