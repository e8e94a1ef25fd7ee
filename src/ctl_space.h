// hostwrightctl space NAME saves|full: whether a backup of the kind has
// room, before it starts.
#pragma once

#include <cstdint>
#include <string>

#include "archive.h"
#include "result.h"

namespace hw {

// Room for a backup: free is what the file system has for users (root's
// own reserve left out, which a backup as root would otherwise eat into),
// size the file system's, last the newest archive of the kind (0 for
// none). A backup needs the last one's size again plus a reserve of 1 % of
// the file system. Nothing, or why not, in the tool's words.
Status roomFor(std::uint64_t free, std::uint64_t size, std::uint64_t last,
               const std::string& folder, const char* kind);

// Sizes as people read them: "512 B", "64.0 KiB", "3.4 GiB".
std::string bytesText(std::uint64_t bytes);

// Checks the server's backupDir for the kind's room (see roomFor); the exit
// status, as ctl.h names them.
int space(const std::string& name, ArchiveKind kind);

} // namespace hw
