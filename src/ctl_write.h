// How hostwrightctl writes root's files: whole or not at all, in folders
// that root alone can change, never through a link.
#pragma once

#include <string>

#include "file.h"
#include "result.h"

namespace hw {

// Replaces (or makes) the file name in the folder at path with content,
// of the mode, root's, in the group when it is not -1: written into a new hidden file of the
// folder, synced, then renamed over the name in one step. The folder, and
// the way to it, must be root's alone; missing folders are made as
// rootsFolder makes them, mode 0755. Nothing, or why not.
Status replaceFile(const std::string& folder, const std::string& name, const std::string& content,
                   unsigned mode = 0600, int group = -1);

// The folder at path, root's: walked from "/" by descriptors, each folder
// on the way judged root's alone (openTrustedFolder) before a missing one
// is made in it, of mode 0755 (the last of the mode), whatever the umask.
// Nothing, or why not.
Status rootsFolder(const std::string& path, unsigned mode);

// A file of root's alone with no name (in /var/tmp, or in memory where
// the file system takes no such file), for what one program writes and
// another reads: gone once the descriptor is closed.
Result<OwnedFd> scratchFile();

} // namespace hw
