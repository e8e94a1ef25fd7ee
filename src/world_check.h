// Whether an archive holds the world: what a backup is for. A saves folder
// that the game made a link, or a world moved elsewhere, gives an archive
// that tar wrote whole and that holds nothing worth restoring.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "config.h"
#include "listing.h"
#include "result.h"

namespace hw {

// Nothing when the members hold serverFolder (for a full backup) and its
// "saves" as folders, not links, and worldFile as a regular file in saves;
// else why not, naming the path as config.yml gives it:
//   "/opt/x/saves is a link"     "/opt/x/saves is not in it"
//   "the world /opt/x/saves/world.zip is a link" (or "is not in it", "is
//   not a regular file", "is not in /opt/x/saves")
// worldFile is read as bash reads it from the command line: a plain word,
// or one wholly in quotes ('/srv/my world.zip'); anything else fails.
Status holdsWorld(const std::vector<Member>& members, const GoConfig& con, ArchiveKind kind);

// The world's path, worldFile read as above; nothing when it is not one
// path.
std::optional<std::string> worldPath(const GoConfig& con);

} // namespace hw
