// Writing one archive so that its name only ever shows a whole archive on
// disk: the folder's lock, tar writing into a hidden file of the run's own,
// the sync, the rename into place, and the cleanup.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "file.h"
#include "run.h"
#include "signals.h"

namespace hw {

// The archives' names, spelled here alone: "ServerBackup.STAMP.tgz" for a
// full backup, "SaveBackup.STAMP.tgz" for the saves.
enum class ArchiveKind { Full, Saves };
std::string archiveName(ArchiveKind kind, std::string_view stamp);

// Whether a name is an archive's of the kind, in its exact shape:
// "SaveBackup.STAMP.tgz", STAMP the time in the form of timeStamp.
bool isArchive(std::string_view name, ArchiveKind kind);

// The hidden name in the archive's folder of the file that the run's
// archive is written into: ".NAME.RUN.partial", RUN being the run's process
// id. The leading dot keeps it out of every "SaveBackup.*" list.
std::string partialName(const std::string& name, long run);

// Whether a name in a backup folder is such a hidden file, of any run, in
// its exact shape: ".KIND.STAMP.tgz.RUN.partial", STAMP the time in the
// form of timeStamp, RUN digits.
bool isPartial(std::string_view name);

// What the sequence does to the world, each call on an entry of the
// archive's folder by its name there; the file calls return 0 or the error
// number. In a test they stand in for the file system and tar.
struct ArchiveCalls {
  // Runs tar with its standard output on the file that create made last;
  // into is that file's path.
  std::function<Outcome(const Invocation&, const std::string& into)> runTar;
  std::function<Entry(const std::string&)> entry;
  // Makes a new, empty file at the name, mode 0600, for tar to write into:
  // never through a link, and never over anything that is there.
  std::function<int(const std::string&)> create;
  // Replaces what stands at to.
  std::function<int(const std::string& from, const std::string& to)> rename;
  std::function<int(const std::string&)> remove;
  // Makes the file that create made durable, its data and size.
  std::function<int()> syncFile;
  // The folder's entries, through the file at the name given.
  std::function<int(const std::string&)> syncFolder;
  // A held SIGINT, SIGQUIT or SIGHUP that came, or 0: tar does not start.
  std::function<int()> signalArrived;
};

// Writes the archive at path archive (which holds a "/") with tar, which
// writes it to its standard output: the run's partial file, which the tool
// creates itself in the archive's folder, so that tar never opens a name
// there. Anything but a file or a link at the archive's name fails before
// tar runs. When tar ended with status 0 or 1 (a whole archive in which some
// file changed while tar read it, still reported as an error) and left
// nothing running, the partial file is synced, renamed to the archive's
// name, replacing what was there, and the folder is synced. Else the partial
// file is removed, if it is a regular file (anything else is left as it
// is), and the name is never touched.
Status archiveSequence(const std::string& archive, const Invocation& tar, long run,
                       const ArchiveCalls& calls);

// archiveSequence on the real file system and tar, under an exclusive lock on
// the archive's folder, every file call relative to that folder as it was
// locked, after the partial files that earlier runs left there are removed.
// A SIGTERM while another backup holds the lock ends the wait, and tar never
// starts. Once the lock is taken, SIGINT, SIGQUIT and SIGHUP are held by
// hold, whose end is the caller's.
Status writeArchive(const std::string& archive, const Invocation& tar, GroupSignalHold& hold);

} // namespace hw
