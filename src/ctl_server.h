// What hostwrightctl reads of a server the package set up: its config.yml,
// as root's hostwright reads it, and its backup folder, held as judged.
#pragma once

#include <string>

#include "config.h"
#include "file.h"
#include "result.h"

namespace hw {

// The server's config.yml, from its folder (see configFolder), which
// becomes the working folder, as the units run hostwright there; or
// "FOLDER/config.yml: WHY".
Result<GoConfig> serverConfig(const std::string& name);

// The config's backupDir ("/" when empty, as the tool writes there), and
// the folder itself, walked and held as root's backups hold it.
struct BackupFolder {
  std::string path;
  Result<OwnedFd> held;
};
BackupFolder backupFolderOf(const GoConfig& cfg);

} // namespace hw
