// A server's account and its folder, as hostwrightctl makes or finds them.
#pragma once

#include <pwd.h>
#include <string>

#include "result.h"

namespace hw {

// The server's user: a system user of its own (adduser --system --group,
// no home), made when missing; never root or a person's account (uid 1000
// or more); else why not.
Result<passwd> systemUser(const std::string& user);

// The user's folder at the path in /opt (root's): made, the user's, mode
// 0700; or found as a folder of the user's; else why not.
Status usersFolder(const std::string& folder, const passwd& user);

} // namespace hw
