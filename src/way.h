// Root's way to a file that decides what it runs: walked from "/" one
// folder descriptor at a time, as the kernel resolves the path, judged
// before anything at its end is opened, and what is opened is reached
// through the descriptors that were judged, so nothing can be swapped in
// between.
#pragma once

#include <cstddef>
#include <string>

#include "file.h"
#include "result.h"

namespace hw {

// The whole file at path, or "open PATH: WHY" / "read PATH: REASON". For
// root, every folder and link on the way must be root's and writable by
// root alone (or sticky and root's), and the file root's, writable by no
// one else; only then is it opened, from its folder's descriptor, never
// through a link, never blocking and never as a terminal, and only a regular
// file is read. Any other user reads its own file or root's that others may
// not write, following links. Refusals as trust.h names them:
// "in /opt/x, writable by another user", "through /x/l, a link owned by
// another user", "not a regular file", ...
Result<std::string> readTrusted(const std::string& path, std::size_t limit);

// For root: whether the file or folder at path, and every folder and link on
// the way to it, are root's alone; nothing, or why not. A path that ends
// before its last name, in folders that are root's alone, is trusted:
// no one else can put anything there.
Status trustedPath(const std::string& path, bool folder);

// For root: the folder at path, held open, once it and every folder and
// link on the way are root's alone; else why not.
Result<OwnedFd> openTrustedFolder(const std::string& path);

} // namespace hw
