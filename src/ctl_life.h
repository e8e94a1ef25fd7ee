// A server's life through its units: start, stop and restart (with a
// warning to the players first), a backup now, and its journal.
#pragma once

#include <string>

#include "archive.h"

namespace hw {

// hostwrightctl start|stop|restart NAME [--warn SECONDS]: systemctl VERB
// on the server's unit, which waits until it is done. With warn, a stop or
// restart of a running server first types into its console that the server
// goes down in that many seconds, and waits for them.
int life(const std::string& verb, const std::string& name, int warn);

// hostwrightctl backup NAME saves|full: starts the package's backup unit
// of the kind, which returns once it is done, and says the archive it
// made, or that it failed and the unit's warnings of that run.
int backupNow(const std::string& name, ArchiveKind kind);

// hostwrightctl log NAME [-f]: the journal of the server's units (its own,
// its backups', copies' and alerts'), followed with -f. Runs journalctl in
// the tool's place.
int showLog(const std::string& name, bool follow);

} // namespace hw
