#include "archive.h"

#include <cerrno>
#include <csignal>

#include "report.h"

namespace hw {
namespace {

// How long a backup waits for the folder's lock between two looks for a
// SIGTERM.
constexpr int kLockPollMillis = 20;

// The archive's folder and its name there; the path always holds a "/".
struct Place {
  std::string folder;
  std::string name;
};
Place placeOf(const std::string& archive) {
  const size_t slash = archive.rfind('/');
  return {slash == 0 ? "/" : archive.substr(0, slash), archive.substr(slash + 1)};
}

std::string asideOf(const std::string& name) { return "." + name + ".previous"; }

std::string renameText(const std::string& from, const std::string& to, int err) {
  return "rename " + from + " " + to + ": " + reasonText(err);
}

// The texts one after another, between them separator.
std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string text;
  for (const std::string& t : texts) {
    text += (text.empty() ? "" : separator) + t;
  }
  return text;
}

} // namespace

std::string asideName(const std::string& archive) {
  const Place at = placeOf(archive);
  return archive.substr(0, archive.size() - at.name.size()) + asideOf(at.name);
}

Status archiveSequence(const Invocation& tar, const ArchiveCalls& calls) {
  const std::string& archive = tar.args[1];
  const Place at = placeOf(archive);
  const std::string aside = asideOf(at.name);
  // tar always writes a new file: a link at the name is moved, never written
  // through. Anything else there would block tar or be another's.
  const Entry before = calls.entry(at.name);
  if (before == Entry::Other) {
    return fail(archive + ": not a regular file");
  }
  const bool setAside = before != Entry::None;
  if (setAside) {
    if (int err = calls.renameNoReplace(at.name, aside)) {
      std::string text = renameText(archive, asideName(archive), err);
      return fail(err == EEXIST ? text + " (left by a backup that was cut off)" : text);
    }
  }
  // What went wrong, each in turn: tar's own error first.
  std::vector<std::string> errors;
  bool keep = false;
  if (int sig = calls.signalArrived()) {
    errors.push_back("signal: " + signalName(sig));
  } else {
    const Outcome out = calls.runTar(tar);
    if (Status ran = outcomeText(out); !ran.ok()) {
      errors.push_back(ran.error());
    }
    keep = out.exitedWith(0) || out.exitedWith(1);
    if (!out.leftRunning.empty()) {
      errors.push_back("left running by tar: " + joined(out.leftRunning, ", "));
      keep = false;
    }
  }
  if (keep) {
    if (SyncFailure failed = calls.sync(at.name); failed.error != 0) {
      // Replaces exit status 1: the archive is gone all the same.
      errors = {"sync " + (failed.ofFolder ? at.folder : archive) + ": " +
                reasonText(failed.error)};
      keep = false;
    }
  }
  if (keep) {
    if (setAside) {
      if (int e = calls.remove(aside)) {
        errors.push_back("remove " + asideName(archive) + ": " + reasonText(e));
      }
    }
  } else {
    // Nothing else stood there, so the name was free when tar started: a
    // file there now is this tar's.
    if (calls.entry(at.name) == Entry::Regular) {
      if (int e = calls.remove(at.name)) {
        errors.push_back("remove " + archive + ": " + reasonText(e));
      }
    }
    if (setAside) {
      if (int e = calls.renameNoReplace(aside, at.name)) {
        errors.push_back(renameText(asideName(archive), archive, e));
      }
    }
  }
  return errors.empty() ? Status() : fail(joined(errors, "; "));
}

Status writeArchive(const Invocation& tar, GroupSignalHold& hold) {
  const std::string& archive = tar.args[1];
  if (archive.find('\0') != std::string::npos) {
    // Refused before tar runs; here it would name another file.
    return outcomeText(runAndWait(tar));
  }
  const Folder folder(placeOf(archive).folder);
  // Backups into one folder run one after the other, so that two never
  // write into one archive; a SIGTERM ends the wait, and tar never starts.
  if (!lockFolder(folder, [] { return termArrivedWithin(kLockPollMillis); }) ||
      termArrivedWithin(0)) {
    return fail("signal: " + signalName(SIGTERM));
  }
  // From the set-aside to the cleanup, a signal would leave the earlier
  // archive hidden.
  hold.hold();
  ArchiveCalls calls{
      [](const Invocation& inv) { return runAndWait(inv, Wait::Descendants); },
      [&](const std::string& name) { return entryIn(folder, name); },
      [&](const std::string& from, const std::string& to) {
        return renameNoReplace(folder, from, to);
      },
      [&](const std::string& name) { return removeIn(folder, name); },
      [&](const std::string& name) {
        // A folder that is not there holds nothing; tar reports it.
        return folder.fd < 0 ? SyncFailure{folder.openError, false} : syncIn(folder, name);
      },
      [&] { return hold.arrived(); },
  };
  return archiveSequence(tar, calls);
}

} // namespace hw
