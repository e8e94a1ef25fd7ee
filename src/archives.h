// The archives in a backup folder: which is the newest of a kind, the one
// rule that every reader of the folder uses.
#pragma once

#include <optional>
#include <string>

#include "archive.h"
#include "file.h"

namespace hw {

// The name of the newest archive of the kind in the folder: the regular
// file, never a link, in the exact shape of that kind's names, modified
// last (the latest name on a tie). Nothing when there is none.
std::optional<std::string> newestArchive(const Folder& folder, ArchiveKind kind);

} // namespace hw
