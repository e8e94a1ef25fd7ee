// Running a program as a server's user, from root: the one way
// hostwrightctl does it.
#pragma once

#include <pwd.h>
#include <string>
#include <vector>

#include "process.h"

namespace hw {

// The words run as the user, with its primary group and its groups, in a
// session of its own (no terminal of root's to push keystrokes into),
// with a fresh environment (nothing of root's reaches it), in the folder
// (root's working folder may be closed to the user):
// setsid -w setpriv --reuid=UID --regid=GID --init-groups --reset-env --
// env --chdir=FOLDER WORDS...
Invocation asUser(const passwd& user, const std::vector<std::string>& words,
                  const std::string& folder = "/");

} // namespace hw
