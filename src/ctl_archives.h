// hostwrightctl archives NAME: every archive in a server's backupDir.
#pragma once

#include <string>

namespace hw {

// Every archive of both kinds in the server's backupDir, oldest first,
// with its kind, time and size, and whether gzip and tar read it whole to
// its end (tar lists it; nothing is unpacked). Fails when one is not whole.
int archives(const std::string& name, bool json);

} // namespace hw
