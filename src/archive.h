// Writing one archive so that an earlier one of the same name is never lost:
// the folder's lock, the earlier archive set aside, tar and what it leaves
// running, the sync, and the cleanup.
#pragma once

#include <functional>
#include <string>

#include "file.h"
#include "run.h"
#include "signals.h"

namespace hw {

// Where an earlier archive of the same name waits while tar writes the new
// one: "DIR/.NAME.previous", in the same folder, so that a rename moves it.
std::string asideName(const std::string& archive);

// What the sequence does to the world, each call on an entry of the
// archive's folder by its name there; the file calls return 0 or the error
// number. In a test they stand in for the file system and tar.
struct ArchiveCalls {
  std::function<Outcome(const Invocation&)> runTar;
  std::function<Entry(const std::string&)> entry;
  std::function<int(const std::string& from, const std::string& to)> renameNoReplace;
  std::function<int(const std::string&)> remove;
  std::function<SyncFailure(const std::string&)> sync;
  // A held SIGINT, SIGQUIT or SIGHUP that came, or 0: tar does not start.
  std::function<int()> signalArrived;
};

// Runs tar, whose second word is the archive's path, with an earlier archive
// at that name (a file or a link) set aside until the new one is on disk;
// anything else at the name fails before tar runs. The new archive stays
// when tar ended with status 0 or 1 (a whole archive in which some file
// changed while tar read it, still reported as an error), tar left nothing
// running, and the sync succeeded; then the earlier one is removed. Else
// nothing that this tar wrote stays, and the earlier archive is back. An
// aside that is already there (from a run that was killed) is never
// replaced: the backup fails before tar.
Status archiveSequence(const Invocation& tar, const ArchiveCalls& calls);

// archiveSequence on the real file system and tar, under an exclusive lock on
// the archive's folder, every file call relative to that folder as it was
// locked. A SIGTERM while another backup holds the lock ends the wait, and
// tar never starts. Once the lock is taken, SIGINT, SIGQUIT and SIGHUP are
// held by hold, whose end is the caller's.
Status writeArchive(const Invocation& tar, GroupSignalHold& hold);

} // namespace hw
