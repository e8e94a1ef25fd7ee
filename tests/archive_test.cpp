#include "archive.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

namespace {

// A folder in memory, and a tar that writes into it as it is told.
struct FakeFolder {
  struct File {
    hw::Entry kind;   // cppcheck-suppress unusedStructMember
    std::string text; // cppcheck-suppress unusedStructMember
  };
  std::map<std::string, File> files;
  int renameFails = 0;
  int removeFails = 0;
  int fileSyncFails = 0;
  int folderSyncFails = 0;
  int createFails = 0;
  int signal = 0;
  std::string created; // the name that create made last
  std::function<hw::Outcome(FakeFolder&, const std::string& path)> tar;
  std::vector<std::string> tarPaths; // the archive path each tar was given

  hw::ArchiveCalls calls() {
    return {
        [this](const hw::Invocation&, const std::string& into) {
          tarPaths.push_back(into);
          return tar(*this, into);
        },
        [this](const std::string& name) {
          auto it = files.find(name);
          return it == files.end() ? hw::Entry::None : it->second.kind;
        },
        [this](const std::string& name) {
          if (createFails != 0) {
            return createFails;
          }
          if (files.count(name) != 0) {
            return EEXIST;
          }
          files[name] = {hw::Entry::Regular, ""};
          created = name;
          return 0;
        },
        [this](const std::string& from, const std::string& to) {
          if (renameFails != 0) {
            return renameFails;
          }
          if (files.count(from) == 0) {
            return ENOENT;
          }
          files[to] = files[from];
          files.erase(from);
          return 0;
        },
        [this](const std::string& name) {
          if (removeFails != 0) {
            return removeFails;
          }
          return files.erase(name) == 1 ? 0 : ENOENT;
        },
        [this] { return fileSyncFails; },
        [this](const std::string&) { return folderSyncFails; },
        [this] { return signal; },
    };
  }
};

const char* const kArchive = "out/A.tgz";
const hw::Invocation kTar{"tar", {"--sparse", "-czf", "-", "--", "srv/saves"}};
const long kRun = 77;
const char* const kName = "A.tgz";
const char* const kPartial = ".A.tgz.77.partial";

hw::Outcome exited(int status) { return hw::Outcome::exited(status); }

// tar that writes text into the file it was given (nothing: leaves it
// empty), then ends as out says.
std::function<hw::Outcome(FakeFolder&, const std::string&)> writes(const char* text,
                                                                   const hw::Outcome& out) {
  return [text, out](FakeFolder& f, const std::string& path) {
    if (text != nullptr) {
      f.files[path.substr(path.rfind('/') + 1)] = {hw::Entry::Regular, text};
    }
    return out;
  };
}

// tar during which another hand removes the partial file.
std::function<hw::Outcome(FakeFolder&, const std::string&)> removes(const hw::Outcome& out) {
  return [out](FakeFolder& f, const std::string& path) {
    f.files.erase(path.substr(path.rfind('/') + 1));
    return out;
  };
}

} // namespace

// The hidden name is the run's own, and only such names count as partial.
TEST(PartialName, FormAndRecognition) {
  EXPECT_EQ(hw::archiveName(hw::ArchiveKind::Full, "S"), "ServerBackup.S.tgz");
  EXPECT_EQ(hw::archiveName(hw::ArchiveKind::Saves, "S"), "SaveBackup.S.tgz");
  EXPECT_EQ(hw::partialName("SaveBackup.S.tgz", 42), ".SaveBackup.S.tgz.42.partial");
  for (const char* name : {
           ".SaveBackup.2026-12-21T03:15:00Z.tgz.42.partial",
           ".ServerBackup.2026-12-21T03:15:00+02:00.tgz.1.partial",
           ".SaveBackup.1999-01-01T00:00:00-05:30.tgz.4194304.partial",
       }) {
    EXPECT_TRUE(hw::isPartial(name)) << name;
  }
  // Near misses, each a name that a user could have given a file of theirs.
  for (const char* name : {
           "SaveBackup.2026-12-21T03:15:00Z.tgz",
           ".SaveBackup.2026-12-21T03:15:00Z.tgz.previous",
           ".partial",
           ".other.partial",
           "SaveBackup.2026-12-21T03:15:00Z.tgz.42.partial",
           ".SaveBackup.my notes.partial",
           ".SaveBackup.S.tgz.42.partial",
           ".SaveBackup.2026-12-21T03:15:00Z.tgz..partial",
           ".SaveBackup.2026-12-21T03:15:00Z.tgz.4x2.partial",
           ".SaveBackup.2026-12-21T03:15:00Z.tgz.-42.partial",
           ".SaveBackup.2026-12-21T03:15:00Z.tar.42.partial",
           ".SaveBackup.2026-12-21T03:15:00.tgz.42.partial",
           ".SaveBackup.2026-12-21T03:15:00Y.tgz.42.partial",
           ".SaveBackup.2026-12-21T03:15:00+0200.tgz.42.partial",
           ".SaveBackup.2026-12-21 03:15:00Z.tgz.42.partial",
           ".SaveBackup.2026-12-21T03:15:00Z.tgz.42.partial~",
           ".SaveBackups.2026-12-21T03:15:00Z.tgz.42.partial",
           ".ServerBackup2026-12-21T03:15:00Z.tgz.42.partial",
           ".SaveBackup.2026-12-21T03:15:00Z.tgz.42",
           ".SaveBackup.abcd-ef-ghTij:kl:mnZ.tgz.42.partial",
           ".SaveBackup.2026-12-21T03:15:00+ab:cd.tgz.42.partial",
       }) {
    EXPECT_FALSE(hw::isPartial(name)) << name;
  }
}

// Each way tar can end, with what stood at the name and how the syncs went:
// the name shows the new archive only when it is whole and on disk, else it
// is untouched, and no partial file is ever left.
TEST(ArchiveSequence, Table) {
  using hw::Entry;
  const hw::Outcome killed = hw::Outcome::signalled(SIGKILL, false);
  hw::Outcome straggler = exited(0);
  straggler.leftRunning = {"sleep (pid 42)", "gzip (pid 43)"};
  hw::Outcome failedStraggler = exited(2);
  failedStraggler.leftRunning = {"sleep (pid 42)"};
  const hw::Outcome notFound = hw::Outcome::notFound("tar");
  struct Row {
    const char* what;
    std::function<hw::Outcome(FakeFolder&, const std::string&)> tar;
    int fileSync;
    int folderSync;
    const char* error; // nullptr: success
    bool published;    // the new archive is at the name
  };
  const Row rows[] = {
      {"tar succeeds", writes("new", exited(0)), 0, 0, nullptr, true},
      {"a file changed", writes("new", exited(1)), 0, 0, "exit status 1", true},
      {"tar fails", writes("partial", exited(2)), 0, 0, "exit status 2", false},
      {"tar fails, writing nothing", writes(nullptr, exited(2)), 0, 0, "exit status 2", false},
      {"tar killed", writes("partial", killed), 0, 0, "signal: killed", false},
      {"tar not found", writes(nullptr, notFound), 0, 0,
       "exec: \"tar\": executable file not found in $PATH", false},
      {"tar left processes running", writes("new", straggler), 0, 0,
       "left running by tar: sleep (pid 42), gzip (pid 43)", false},
      {"tar failed and left a process running", writes("partial", failedStraggler), 0, 0,
       "exit status 2; left running by tar: sleep (pid 42)", false},
      {"the partial file removed while tar ran", removes(exited(0)), 0, 0,
       "rename out/.A.tgz.77.partial out/A.tgz: no such file or directory", false},
      {"the file's sync fails", writes("new", exited(0)), EIO, 0,
       "sync out/A.tgz: input/output error", false},
      {"the file's sync fails after exit status 1", writes("new", exited(1)), EIO, 0,
       "sync out/A.tgz: input/output error", false},
      // Whole on disk: it stays, though its name may not outlive a crash.
      {"the folder's sync fails", writes("new", exited(0)), 0, EIO, "sync out: input/output error",
       true},
  };
  for (Entry before : {Entry::None, Entry::Regular, Entry::Link}) {
    for (const Row& r : rows) {
      const std::string what =
          std::string(r.what) + ", before " + std::to_string(static_cast<int>(before));
      FakeFolder f;
      if (before != Entry::None) {
        f.files[kName] = {before, "older"};
      }
      f.tar = r.tar;
      f.fileSyncFails = r.fileSync;
      f.folderSyncFails = r.folderSync;
      std::optional<std::string> err =
          hw::archiveSequence(kArchive, kTar, kRun, f.calls()).errorIfAny();
      EXPECT_EQ(err, r.error == nullptr ? std::nullopt : std::optional<std::string>(r.error))
          << what;
      EXPECT_EQ(f.tarPaths, std::vector<std::string>{"out/.A.tgz.77.partial"}) << what;
      EXPECT_EQ(f.files.count(kPartial), 0U) << what;
      if (r.published) {
        EXPECT_EQ(f.files[kName].text, "new") << what;
        EXPECT_EQ(f.files[kName].kind, Entry::Regular) << what;
      } else if (before == Entry::None) {
        EXPECT_EQ(f.files.count(kName), 0U) << what;
      } else {
        EXPECT_EQ(f.files[kName].text, "older") << what;
        EXPECT_EQ(f.files[kName].kind, before) << what;
      }
      EXPECT_EQ(f.files.size(), r.published || before != Entry::None ? 1U : 0U) << what;
    }
  }
}

// An empty backupDir puts the archive at the root: its folder is "/", its
// partial file "/.NAME.RUN.partial", and a failed sync of the folder names
// "/".
TEST(ArchiveSequence, AtTheRoot) {

  FakeFolder f;
  f.tar = writes("new", exited(0));
  EXPECT_EQ(hw::archiveSequence("/A.tgz", kTar, kRun, f.calls()).errorIfAny(), std::nullopt);
  EXPECT_EQ(f.tarPaths, std::vector<std::string>{"/.A.tgz.77.partial"});
  EXPECT_EQ(f.files[kName].text, "new");
  FakeFolder failing;
  failing.tar = writes("new", exited(0));
  failing.folderSyncFails = EIO;
  EXPECT_EQ(hw::archiveSequence("/A.tgz", kTar, kRun, failing.calls()).errorIfAny(),
            "sync /: input/output error");
  failing.fileSyncFails = EIO;
  EXPECT_EQ(hw::archiveSequence("/A.tgz", kTar, kRun, failing.calls()).errorIfAny(),
            "sync /A.tgz: input/output error");
}

// Anything but a file or a link at the name fails before tar, and is left.
TEST(ArchiveSequence, SomethingElseAtTheName) {
  FakeFolder f;
  f.files[kName] = {hw::Entry::Other, "a folder"};
  f.tar = writes("new", exited(0));
  EXPECT_EQ(hw::archiveSequence(kArchive, kTar, kRun, f.calls()).errorIfAny(),
            "out/A.tgz: not a regular file");
  EXPECT_TRUE(f.tarPaths.empty());
  EXPECT_EQ(f.files[kName].text, "a folder");
}

// A partial file of this very run's name, left where no lock could keep it
// out, is removed before tar writes there; one that cannot be is a failure
// before tar.
TEST(ArchiveSequence, OwnPartialNameTaken) {
  FakeFolder f;
  f.files[kPartial] = {hw::Entry::Link, "to elsewhere"};
  f.tar = writes("new", exited(0));
  EXPECT_EQ(hw::archiveSequence(kArchive, kTar, kRun, f.calls()).errorIfAny(), std::nullopt);
  EXPECT_EQ(f.files[kName].text, "new");
  FakeFolder stuck;
  stuck.files[kPartial] = {hw::Entry::Regular, "stale"};
  stuck.removeFails = EACCES;
  stuck.tar = writes("new", exited(0));
  EXPECT_EQ(hw::archiveSequence(kArchive, kTar, kRun, stuck.calls()).errorIfAny(),
            "remove out/.A.tgz.77.partial: permission denied");
  EXPECT_TRUE(stuck.tarPaths.empty());
}

// What fails on the way is reported after tar's own error, and a partial
// file that cannot be removed stays hidden, never at the name.
TEST(ArchiveSequence, CleanupFailuresReported) {
  struct Case {
    const char* what;
    int tarStatus;
    int renameFails;
    int removeFails;
    const char* error;
    bool partialLeft;
  };
  const Case cases[] = {
      {"the partial archive cannot be removed", 2, 0, EACCES,
       "exit status 2; remove out/.A.tgz.77.partial: permission denied", true},
      {"the rename fails", 0, EIO, 0, "rename out/.A.tgz.77.partial out/A.tgz: input/output error",
       false},
      {"the rename fails after exit status 1, and so does the remove", 1, EISDIR, EACCES,
       "exit status 1; rename out/.A.tgz.77.partial out/A.tgz: is a directory; remove "
       "out/.A.tgz.77.partial: permission denied",
       true},
  };
  for (const Case& c : cases) {
    FakeFolder f;
    f.files[kName] = {hw::Entry::Regular, "older"};
    f.tar = writes("new", exited(c.tarStatus));
    f.renameFails = c.renameFails;
    f.removeFails = c.removeFails;
    EXPECT_EQ(hw::archiveSequence(kArchive, kTar, kRun, f.calls()).errorIfAny(), c.error) << c.what;
    EXPECT_EQ(f.files.count(kPartial), c.partialLeft ? 1U : 0U) << c.what;
    EXPECT_EQ(f.files[kName].text, "older") << c.what;
  }
}

// A SIGINT, SIGQUIT or SIGHUP held before tar: tar never starts, and nothing
// changes.
TEST(ArchiveSequence, SignalBeforeTar) {
  FakeFolder f;
  f.files[kName] = {hw::Entry::Regular, "older"};
  f.tar = writes("new", exited(0));
  f.signal = SIGINT;
  EXPECT_EQ(hw::archiveSequence(kArchive, kTar, kRun, f.calls()).errorIfAny(), "signal: interrupt");
  EXPECT_TRUE(f.tarPaths.empty());
  EXPECT_EQ(f.files.size(), 1U);
  EXPECT_EQ(f.files[kName].text, "older");
}

// After a failed tar only a regular file at the hidden name is taken for
// tar's own and removed: a folder, a link or a device there was put by
// another hand, and stays as it is.
TEST(ArchiveSequence, OnlyARegularFileTakenForTars) {
  using hw::Entry;
  struct Case {
    Entry left;
    bool removed;
  };
  const Case cases[] = {{Entry::Regular, true}, {Entry::Link, false}, {Entry::Other, false}};
  for (const Case& c : cases) {
    FakeFolder f;
    f.files[kName] = {Entry::Regular, "older"};
    f.tar = [&c](FakeFolder& folder, const std::string&) {
      folder.files[kPartial] = {c.left, "left by tar"};
      return exited(2);
    };
    EXPECT_EQ(hw::archiveSequence(kArchive, kTar, kRun, f.calls()).errorIfAny(), "exit status 2")
        << static_cast<int>(c.left);
    EXPECT_EQ(f.files.count(kPartial), c.removed ? 0U : 1U) << static_cast<int>(c.left);
    EXPECT_EQ(f.files[kName].text, "older") << static_cast<int>(c.left);
  }
}

// The file tar writes into is made anew by the tool, never opened over what
// another hand put at its name after the removal: tar does not start, and
// nothing at the name changes.
TEST(ArchiveSequence, PartialNameTakenAgain) {
  FakeFolder f;
  f.files[kName] = {hw::Entry::Regular, "older"};
  f.tar = writes("new", exited(0));
  f.createFails = EEXIST;
  EXPECT_EQ(hw::archiveSequence(kArchive, kTar, kRun, f.calls()).errorIfAny(),
            "create out/.A.tgz.77.partial: file exists");
  EXPECT_TRUE(f.tarPaths.empty());
  EXPECT_EQ(f.files[kName].text, "older");
  FakeFolder made;
  made.tar = writes("new", exited(0));
  EXPECT_EQ(hw::archiveSequence(kArchive, kTar, kRun, made.calls()).errorIfAny(), std::nullopt);
  EXPECT_EQ(made.created, kPartial);
}
