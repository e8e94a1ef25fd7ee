// How hostwrightctl writes root's files: whole or not at all, in folders
// that root alone can change, never through a link.
#pragma once

#include <string>

#include "result.h"

namespace hw {

// Replaces (or makes) the file name in the folder at path with content,
// of the mode, root's, in the group when it is not -1: written into a new hidden file of the
// folder, synced, then renamed over the name in one step. The folder, and
// the way to it, must be root's alone; a missing folder is made, mode
// 0755, in a parent that is. Nothing, or why not.
Status replaceFile(const std::string& folder, const std::string& name, const std::string& content,
                   unsigned mode = 0600, int group = -1);

} // namespace hw
