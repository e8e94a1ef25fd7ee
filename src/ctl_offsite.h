// hostwrightctl offsite: a server's copies off the machine set up, or
// checked.
#pragma once

#include <optional>
#include <string>

#include "archive.h"
#include "result.h"

namespace hw {

// A repository as offsite.env may hold it: text on one line, no blank at
// either end (a newline would add a setting of its own to the file).
Status repositoryWord(const std::string& repository);

// The folder of a repository on this machine ("/srv/x" or "local:/srv/x"),
// which the copy's unit must be let write; nothing for a remote one. A
// folder that a server's unit or the backups hold, or one whose path has
// anything but letters, digits and "/._-+@,", is refused.
Result<std::optional<std::string>> localFolder(const std::string& repository);

// hostwrightctl offsite NAME --repository REPO [--forget-repository REPO]:
// the key (kept when there is one), offsite.env, the units' drop-in for a
// folder on this machine, the repository made where restic finds none, the
// two timers enabled, and a first copy.
int offsiteSetUp(const std::string& name, const std::string& repository, const std::string& forget);

// A snapshot as restore --from-offsite takes it: "latest", or an ID of
// restic's (8 to 64 hex digits in lower case).
bool snapshotWord(const std::string& word);

// The archive of the kind in the snapshot ("latest": the newest of the
// server's and the kind's) brought back into the server's backupDir by
// restic, which checks what it reads against the repository's own keys: the
// newest of the kind that it holds, moved in by one rename (an archive of
// that name already there is kept). Its name, or why not.
Result<std::string> fromOffsite(const std::string& name, const std::string& snapshot, bool full);

// hostwrightctl offsite NAME --check: the check's unit, now.
int offsiteCheck(const std::string& name);

} // namespace hw
