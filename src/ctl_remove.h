// hostwrightctl remove NAME [--purge]: a server taken off the machine.
#pragma once

#include <pwd.h>
#include <string>

#include "result.h"

namespace hw {

// Stops the server through its unit (which saves), disables its units and
// timers, removes their drop-ins and forgets their failures. With purge it
// then removes, after saying each: the server's folder (its contents as
// the server's user, so that nothing the account planted there leads root
// anywhere, then the emptied folder), its console logs (the same way),
// its backup folder and archives, its folder in /etc/hostwright with
// config.yml and the copy's key, its state and its metrics files. The
// user stays (deluser removes it). Each step says what it did; a failed
// one says what is left, and the command may be run again.
int removeServer(const std::string& name, bool purge);

// A folder that the user owns, in a folder of root's: what is in it
// removed as the user first (nothing it planted leads root anywhere), then
// what the user may not remove and the folder itself by root's rm, which
// walks by descriptors, never follows a link and stays on the file system.
// Nothing when there is none.
Status removeAccountsFolder(const std::string& path, const passwd* user);

} // namespace hw
