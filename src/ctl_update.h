// hostwrightctl update: a server's game replaced by a new version, with the
// way back kept until the new one runs.
#pragma once

#include <string>

namespace hw {

// Updates the server's game: the archive checked first (its SHA-256);
// with warn, the players told that many seconds before; the server stopped
// through its unit (it saves) and a full backup taken by its unit; a copy
// of the server folder made by the server's user beside it
// (/opt/.NAME.update), the new game unpacked over that copy by the user;
// the two folders exchanged in one step in root's /opt; the unit started,
// and watched for settle seconds. A game that does not stay up is undone:
// the folders exchanged back, the old game started, and said. The old
// folder is kept as /opt/NAME.before-update once the new one runs.
int update(const std::string& name, const std::string& game, const std::string& sha256, int warn,
           int settle);

} // namespace hw
