// The archives in a backup folder: which are there, oldest first, and which
// is the newest of a kind, the one rule that every reader of the folder uses.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "file.h"

namespace hw {

// An archive as the folder shows it.
struct ArchiveFile {
  std::string name;
  struct timespec time {}; // when it was last modified
  std::uint64_t size = 0;
};

// The archives of the kind in the folder: the regular files, never links,
// in the exact shape of that kind's names, oldest first by the time they
// were modified last (by name on a tie).
std::vector<ArchiveFile> archivesIn(const Folder& folder, ArchiveKind kind);

// The name of the newest archive of the kind in the folder (the last of
// archivesIn). Nothing when there is none.
std::optional<std::string> newestArchive(const Folder& folder, ArchiveKind kind);

} // namespace hw
