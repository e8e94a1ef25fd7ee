// hostwrightctl restore: a server's saves, or its whole folder, from one of
// its archives.
#pragma once

#include <string>

namespace hw {

// The archive's name when it is one of a kind's in the exact shape, or
// "latest"; anything with a "/" in it is refused (archives are named in the
// server's backupDir).
bool restorable(const std::string& archive);

// Restores the server from the archive in its backupDir (the newest of the
// kind for "latest"): the archive is opened by root and listed whole, and
// must hold the world; the server is stopped through its unit (it saves);
// what was there (its saves folder, or with full the whole server folder)
// is set aside in the backup folder as saves.before-restore.STAMP (or
// server.before-restore.STAMP); the server's user unpacks the archive's
// own members alone (config.yml of a full backup left out) from root's open
// archive on its standard input, into its own folder; and the unit is
// started again. Each step is said; one that fails says what is left.
int restore(const std::string& name, const std::string& archive, bool full);

} // namespace hw
