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
  std::map<std::string, int> renameFails; // by the name renamed from
  int removeFails = 0;
  hw::SyncFailure syncFails;
  int signal = 0;
  std::function<hw::Outcome(FakeFolder&)> tar;
  bool tarRan = false;

  hw::ArchiveCalls calls() {
    return {
        [this](const hw::Invocation&) {
          tarRan = true;
          return tar(*this);
        },
        [this](const std::string& name) {
          auto it = files.find(name);
          return it == files.end() ? hw::Entry::None : it->second.kind;
        },
        [this](const std::string& from, const std::string& to) {
          if (auto it = renameFails.find(from); it != renameFails.end()) {
            return it->second;
          }
          if (files.count(from) == 0) {
            return ENOENT;
          }
          if (files.count(to) != 0) {
            return EEXIST;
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
        [this](const std::string&) { return syncFails; },
        [this] { return signal; },
    };
  }
};

const hw::Invocation kTar{"tar", {"-czf", "out/A.tgz", "srv/saves"}};
const char* const kName = "A.tgz";
const char* const kAside = ".A.tgz.previous";

hw::Outcome exited(int status) { return {hw::Outcome::End::Exited, status, false, {}, {}}; }

// tar that writes text at the archive's name, then ends as out says.
std::function<hw::Outcome(FakeFolder&)> writes(const char* text, const hw::Outcome& out) {
  return [text, out](FakeFolder& f) {
    if (text != nullptr) {
      f.files[kName] = {hw::Entry::Regular, text};
    }
    return out;
  };
}

} // namespace

// What stood at the name, how tar ended and how the sync went, and what is
// left: the new archive only when it is whole and on disk, else the earlier
// one back, never an aside.
TEST(ArchiveSequence, Table) {
  using hw::Entry;
  hw::Outcome killed{hw::Outcome::End::Signalled, SIGKILL, false, {}, {}};
  hw::Outcome straggler = exited(0);
  straggler.leftRunning = {"sleep (pid 42)", "gzip (pid 43)"};
  hw::Outcome failedStraggler = exited(2);
  failedStraggler.leftRunning = {"sleep (pid 42)"};
  hw::Outcome notFound{hw::Outcome::End::NotFound, 0, false, "tar", {}};
  struct Row {
    const char* what;
    Entry before; // with "older" in it
    std::function<hw::Outcome(FakeFolder&)> tar;
    hw::SyncFailure sync;
    const char* error; // nullptr: success
    const char* left;  // at the name afterwards; nullptr: nothing
  };
  const Row rows[] = {
      {"nothing there, tar succeeds", Entry::None, writes("new", exited(0)), {}, nullptr, "new"},
      {"nothing there, tar fails",
       Entry::None,
       writes("partial", exited(2)),
       {},
       "exit status 2",
       nullptr},
      {"a file there, tar succeeds", Entry::Regular, writes("new", exited(0)), {}, nullptr, "new"},
      {"a file there, a file changed",
       Entry::Regular,
       writes("new", exited(1)),
       {},
       "exit status 1",
       "new"},
      {"a file there, tar fails",
       Entry::Regular,
       writes("partial", exited(2)),
       {},
       "exit status 2",
       "older"},
      {"a file there, tar fails untouched",
       Entry::Regular,
       writes(nullptr, exited(2)),
       {},
       "exit status 2",
       "older"},
      {"a file there, tar killed",
       Entry::Regular,
       writes("partial", killed),
       {},
       "signal: killed",
       "older"},
      {"a file there, tar not found",
       Entry::Regular,
       writes(nullptr, notFound),
       {},
       "exec: \"tar\": executable file not found in $PATH",
       "older"},
      {"a link there, tar fails",
       Entry::Link,
       writes("partial", exited(2)),
       {},
       "exit status 2",
       "older"},
      {"a file there, tar left processes running",
       Entry::Regular,
       writes("new", straggler),
       {},
       "left running by tar: sleep (pid 42), gzip (pid 43)",
       "older"},
      {"a file there, tar failed and left a process running",
       Entry::Regular,
       writes("partial", failedStraggler),
       {},
       "exit status 2; left running by tar: sleep (pid 42)",
       "older"},
      {"a file there, the file's sync fails",
       Entry::Regular,
       writes("new", exited(0)),
       {EIO, false},
       "sync out/A.tgz: input/output error",
       "older"},
      {"a file there, the folder's sync fails",
       Entry::Regular,
       writes("new", exited(1)),
       {EIO, true},
       "sync out: input/output error",
       "older"},
      {"nothing there, the sync fails",
       Entry::None,
       writes("new", exited(0)),
       {EIO, false},
       "sync out/A.tgz: input/output error",
       nullptr},
      {"a folder there",
       Entry::Other,
       writes("new", exited(0)),
       {},
       "out/A.tgz: not a regular file",
       "older"},
  };
  for (const Row& r : rows) {
    FakeFolder f;
    if (r.before != Entry::None) {
      f.files[kName] = {r.before, "older"};
    }
    f.tar = r.tar;
    f.syncFails = r.sync;
    std::optional<std::string> err = hw::archiveSequence(kTar, f.calls()).errorIfAny();
    EXPECT_EQ(err, r.error == nullptr ? std::nullopt : std::optional<std::string>(r.error))
        << r.what;
    if (r.left == nullptr) {
      EXPECT_EQ(f.files.count(kName), 0U) << r.what;
    } else {
      EXPECT_EQ(f.files[kName].text, r.left) << r.what;
      EXPECT_EQ(f.files[kName].kind, std::string(r.left) == "older" ? r.before : Entry::Regular)
          << r.what;
    }
    EXPECT_EQ(f.files.count(kAside), 0U) << r.what;
    EXPECT_EQ(f.tarRan, r.before != Entry::Other) << r.what;
  }
}

// An aside left by a run that was killed is never replaced, nor is the
// archive at the name: the backup fails before tar and names both.
TEST(ArchiveSequence, AsideAlreadyThere) {
  FakeFolder f;
  f.files[kName] = {hw::Entry::Regular, "truncated"};
  f.files[kAside] = {hw::Entry::Regular, "older"};
  f.tar = writes("new", hw::Outcome{hw::Outcome::End::Exited, 2, false, {}, {}});
  EXPECT_EQ(hw::archiveSequence(kTar, f.calls()).errorIfAny(),
            "rename out/A.tgz out/.A.tgz.previous: file exists (left by a backup that was cut "
            "off)");
  EXPECT_FALSE(f.tarRan);
  EXPECT_EQ(f.files[kName].text, "truncated");
  EXPECT_EQ(f.files[kAside].text, "older");
}

// Every step that fails on the way back is reported after tar's own error,
// and what could not be put back stays where it is, never removed.
TEST(ArchiveSequence, CleanupFailuresReported) {
  struct Case {
    const char* what;
    const char* tarWrites; // nullptr: nothing
    int tarStatus;
    int renameBackFails;
    int removeFails;
    const char* error;
    const char* asideLeft; // nullptr: no aside
    const char* left;      // at the name
  };
  const Case cases[] = {
      {"the put-back fails", nullptr, 2, EIO, 0,
       "exit status 2; rename out/.A.tgz.previous out/A.tgz: input/output error", "older", nullptr},
      // The earlier archive is not put over a partial one that stays.
      {"the partial archive cannot be removed", "partial", 2, 0, EACCES,
       "exit status 2; remove out/A.tgz: permission denied; rename out/.A.tgz.previous "
       "out/A.tgz: file exists",
       "older", "partial"},
      {"the aside of a whole archive cannot be removed", "new", 0, 0, EACCES,
       "remove out/.A.tgz.previous: permission denied", "older", "new"},
  };
  for (const Case& c : cases) {
    FakeFolder f;
    f.files[kName] = {hw::Entry::Regular, "older"};
    f.tar = writes(c.tarWrites, exited(c.tarStatus));
    if (c.renameBackFails != 0) {
      f.renameFails[kAside] = c.renameBackFails;
    }
    f.removeFails = c.removeFails;
    EXPECT_EQ(hw::archiveSequence(kTar, f.calls()).errorIfAny(), c.error) << c.what;
    EXPECT_EQ(f.files.count(kAside) == 0 ? "" : f.files[kAside].text,
              c.asideLeft == nullptr ? "" : c.asideLeft)
        << c.what;
    EXPECT_EQ(f.files.count(kName) == 0 ? "" : f.files[kName].text, c.left == nullptr ? "" : c.left)
        << c.what;
  }
}

// A SIGINT, SIGQUIT or SIGHUP held after the set-aside: tar never starts,
// and the earlier archive is back.
TEST(ArchiveSequence, SignalBeforeTar) {
  FakeFolder f;
  f.files[kName] = {hw::Entry::Regular, "older"};
  f.tar = writes("new", exited(0));
  f.signal = SIGINT;
  EXPECT_EQ(hw::archiveSequence(kTar, f.calls()).errorIfAny(), "signal: interrupt");
  EXPECT_FALSE(f.tarRan);
  EXPECT_EQ(f.files[kName].text, "older");
  EXPECT_EQ(f.files.count(kAside), 0U);
}
