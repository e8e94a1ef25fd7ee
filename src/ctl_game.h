// The game's archive: read by root, checked against the SHA-256 that its
// publisher gave, and unpacked by a server's user, never by root.
#pragma once

#include <pwd.h>
#include <string>
#include <string_view>

#include "file.h"
#include "result.h"

namespace hw {

// The archive at the path (never through a link, never blocking; a regular
// file of at most 4 GiB) or fetched from the https:// address by curl,
// copied into memory of the tool's own, once its SHA-256 is sha256 (lower
// case); else why not ("... has the SHA-256 X, not Y: nothing unpacked").
Result<OwnedFd> checkedGame(const std::string& game, const std::string& sha256);

// An unpacked game in the folder at path (absolute, not a link), packed by
// root into a scratch file of its own, as a plain tar of "./": what
// unpackGame unpacks as it unpacks a download. Or why not.
Result<OwnedFd> gameFromFolder(const std::string& path);

// tar's flag for the archive's compression, from its first bytes: -J for
// xz, -z for gzip, -j for bzip2, --zstd for zstd; empty for none.
std::string compressionFlag(std::string_view head);

// The checked game unpacked by the user into the folder from root's copy on
// its standard input, the archive's top folder left out.
Status unpackGame(const passwd& user, int game, const std::string& folder);

} // namespace hw
