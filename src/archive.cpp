#include "archive.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <unistd.h>

#include "report.h"
#include "signal_names.h"
#include "way.h"

namespace hw {
namespace {

// How long a backup waits for the folder's lock between two looks for a
// SIGTERM.
constexpr int kLockPollMillis = 20;

constexpr std::string_view kPartialEnd = ".partial";

// The archive's folder and its name there; the path always holds a "/".
struct Place {
  std::string folder;
  std::string name;
  std::string prefix; // the path up to its last "/", that included
  // The path of another name in the same folder.
  std::string pathOf(const std::string& other) const { return prefix + other; }
};
Place placeOf(const std::string& archive) {
  const size_t slash = archive.rfind('/');
  return {slash == 0 ? "/" : archive.substr(0, slash), archive.substr(slash + 1),
          archive.substr(0, slash + 1)};
}

const char* const kKindWords[] = {"ServerBackup", "SaveBackup"};
constexpr std::string_view kArchiveEnd = ".tgz";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text is, character for character, the pattern, in which '9'
// stands for a digit.
bool hasShape(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '9' ? !isDigit(text[i]) : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

// "2026-12-21T03:15:00Z", or with an offset, "...+02:00" or "...-05:30".
bool isStamp(std::string_view stamp) {
  constexpr std::string_view kTime = "9999-99-99T99:99:99";
  if (stamp.size() <= kTime.size() || !hasShape(stamp.substr(0, kTime.size()), kTime)) {
    return false;
  }
  const std::string_view zone = stamp.substr(kTime.size());
  return zone == "Z" || hasShape(zone, "+99:99") || hasShape(zone, "-99:99");
}

// The texts one after another, between them separator.
std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string text;
  for (const std::string& t : texts) {
    text += (text.empty() ? "" : separator) + t;
  }
  return text;
}

// How tar's run ended: whether it wrote a whole archive (status 0, or 1 for
// a file that changed while it was read) and left nothing running. What
// went wrong is added to errors.
bool madeWhole(const Outcome& out, std::vector<std::string>& errors) {
  if (Status ran = outcomeText(out); !ran.ok()) {
    errors.push_back(ran.error());
  }
  if (!out.leftRunning.empty()) {
    errors.push_back("left running by tar: " + joined(out.leftRunning, ", "));
    return false;
  }
  return out.exitedWith(0) || out.exitedWith(1);
}

// The archive's folder, held. Root publishes only where no one else can put
// a file in the archive's place or lead the folder's path elsewhere: the
// way judged as root's config.yml is, and the folder held as it was judged.
Status openArchiveFolder(const std::string& path, std::optional<Folder>& folder) {
  if (geteuid() == 0) {
    Result<OwnedFd> judged = openTrustedFolder(path);
    if (!judged.ok()) {
      return fail("open " + path + ": " + judged.error());
    }
    folder.emplace(std::move(judged.value()));
  } else {
    folder.emplace(path);
  }
  if (folder->fd < 0) {
    return fail("open " + path + ": " + reasonText(folder->openError));
  }
  return {};
}

// With the lock taken, no backup runs here but this one: every partial file
// is left by a run that was cut off. One that stays is only hidden.
void sweepPartials(const Folder& folder) {
  for (const std::string& name : namesIn(folder)) {
    if (isPartial(name) && entryIn(folder, name) == Entry::Regular) {
      static_cast<void>(removeIn(folder, name));
    }
  }
}

// Renames from to to, and then checks that to shows the file that fd holds:
// a hand that may write the folder can put its own file at from just before
// the rename. ESTALE when it did.
int renameHeld(const Folder& folder, const std::string& from, const std::string& to, int fd) {
  if (int e = renameIn(folder, from, to)) {
    return e;
  }
  return showsFile(folder, to, fd) ? 0 : ESTALE;
}

} // namespace

std::string partialName(const std::string& name, long run) {
  return "." + name + "." + std::to_string(run) + std::string(kPartialEnd);
}

std::string archiveName(ArchiveKind kind, std::string_view stamp) {
  return std::string(kKindWords[kind == ArchiveKind::Full ? 0 : 1]) + "." + std::string(stamp) +
         std::string(kArchiveEnd);
}

bool isArchive(std::string_view name, ArchiveKind kind) {
  const std::string_view word = kKindWords[kind == ArchiveKind::Full ? 0 : 1];
  if (name.size() <= word.size() + 1 + kArchiveEnd.size() || name.substr(0, word.size()) != word ||
      name[word.size()] != '.' || name.substr(name.size() - kArchiveEnd.size()) != kArchiveEnd) {
    return false;
  }
  name.remove_prefix(word.size() + 1);
  name.remove_suffix(kArchiveEnd.size());
  return isStamp(name);
}

bool isPartial(std::string_view name) {
  // From the end: ".partial", the run, ".tgz"; then the kind and the stamp.
  if (name.size() < kPartialEnd.size() ||
      name.substr(name.size() - kPartialEnd.size()) != kPartialEnd) {
    return false;
  }
  name.remove_suffix(kPartialEnd.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) {
    return false;
  }
  for (char c : name.substr(dot + 1)) {
    if (!isDigit(c)) {
      return false;
    }
  }
  name = name.substr(0, dot);
  if (name.size() < kArchiveEnd.size() ||
      name.substr(name.size() - kArchiveEnd.size()) != kArchiveEnd) {
    return false;
  }
  name.remove_suffix(kArchiveEnd.size());
  for (std::string_view word : kKindWords) {
    if (name.size() > word.size() + 2 && name[0] == '.' && name.substr(1, word.size()) == word &&
        name[word.size() + 1] == '.') {
      return isStamp(name.substr(word.size() + 2));
    }
  }
  return false;
}

Status archiveSequence(const std::string& archive, const Invocation& tar, long run,
                       const ArchiveCalls& calls) {
  const Place at = placeOf(archive);
  const std::string partial = partialName(at.name, run);
  const std::string partialPath = at.pathOf(partial);
  // A folder, a FIFO or a device at the name would be another's, and the
  // rename would replace it.
  if (calls.entry(at.name) == Entry::Other) {
    return fail(archive + ": not a regular file");
  }
  // What went wrong, each in turn: tar's own error first.
  std::vector<std::string> errors;
  auto removePartial = [&](bool anyKind) {
    const Entry left = calls.entry(partial);
    if (left == Entry::Regular || (anyKind && left != Entry::None)) {
      if (int e = calls.remove(partial)) {
        errors.push_back("remove " + partialPath + ": " + reasonText(e));
      }
    }
  };
  // Only a run of this very process id left anything there.
  removePartial(true);
  if (!errors.empty()) {
    return fail(joined(errors, "; "));
  }
  if (int sig = calls.signalArrived()) {
    return fail("signal: " + signalName(sig));
  }
  // Whatever another hand put at the name since is never opened.
  if (int e = calls.create(partial)) {
    return fail("create " + partialPath + ": " + reasonText(e));
  }
  bool whole = madeWhole(calls.runTar(tar, partialPath), errors);
  if (whole) {
    if (int e = calls.syncFile()) {
      // Replaces exit status 1: the archive is gone all the same.
      errors = {"sync " + archive + ": " + reasonText(e)};
      whole = false;
    }
  }
  if (whole) {
    if (int e = calls.rename(partial, at.name)) {
      errors.push_back("rename " + partialPath + " " + archive + ": " +
                       (e == ESTALE ? "another file was put in its place" : reasonText(e)));
      whole = false;
    }
  }
  if (!whole) {
    // The tool made a regular file: anything else there was put by another
    // hand, and is left as it is.
    removePartial(false);
    return fail(joined(errors, "; "));
  }
  // The archive is whole on disk and stays; only its name may not outlive a
  // crash, which the report says.
  if (int e = calls.syncFolder(at.name)) {
    errors.push_back("sync " + at.folder + ": " + reasonText(e));
  }
  return errors.empty() ? Status() : fail(joined(errors, "; "));
}

Status writeArchive(const std::string& archive, const Invocation& tar, GroupSignalHold& hold) {
  if (archive.find('\0') != std::string::npos) {
    // Here it would name another file: refused as a word of tar's would be,
    // and nothing runs.
    Invocation refused = tar;
    refused.args.push_back(archive);
    return outcomeText(runAndWait(refused));
  }
  const Place at = placeOf(archive);
  std::optional<Folder> held;
  if (Status opened = openArchiveFolder(at.folder, held); !opened.ok()) {
    return opened;
  }
  const Folder& folder = *held;
  // Backups into one folder run one after the other, so that two never
  // write into one archive; a SIGTERM ends the wait, and tar never starts.
  const auto termWithin = [](int millis) {
    pauseForSignals(millis, Phase::Working);
    return notedSignal() == SIGTERM;
  };
  const Lock lock = lockFolder(folder, [&] { return termWithin(kLockPollMillis); });
  if (lock == Lock::GaveUp || termWithin(0)) {
    return fail("signal: " + signalName(SIGTERM));
  }
  // From here until the partial file is gone or renamed, a signal would
  // leave it behind.
  hold.hold();
  if (lock == Lock::Taken) {
    sweepPartials(folder);
  }
  // The file that tar writes into, closed at the end of the run.
  OwnedFd partial(-1);
  std::string partialAt; // its name in the folder
  ArchiveCalls calls{
      [&](const Invocation& inv, const std::string&) {
        Invocation intoPartial = inv;
        intoPartial.output = partial.fd;
        return runAndWait(intoPartial, Wait::Descendants);
      },
      [&](const std::string& name) { return entryIn(folder, name); },
      [&](const std::string& name) {
        partialAt = name;
        return createIn(folder, name, partial);
      },
      [&](const std::string& from, const std::string& to) {
        return renameHeld(folder, from, to, partial.fd);
      },
      [&](const std::string& name) {
        // Once the run's own file is made, only that very file is removed.
        return partial.fd < 0 || showsFile(folder, name, partial.fd) ? removeIn(folder, name) : 0;
      },
      [&] { return syncFileIn(folder, partialAt, partial.fd); },
      [&](const std::string& name) { return syncFolder(folder, name); },
      [&] { return hold.arrived(); },
  };
  return archiveSequence(archive, tar, static_cast<long>(getpid()), calls);
}

} // namespace hw
