// hostwrightctl verify NAME saves|full: whether the newest archive of the
// kind holds the world.
#pragma once

#include <string>

#include "archive.h"

namespace hw {

// Lists (never unpacks) the newest archive of the kind in the server's
// backupDir, as its config.yml names them, and checks that it holds the
// world (see world_check.h). One that does not is set aside, renamed to
// NAME.tgz.no-world, so that no reader of the folder takes it for a backup;
// the cause is said on standard error, a warning in the journal. The exit
// status, as ctl.h names them.
int verify(const std::string& name, ArchiveKind kind);

} // namespace hw
