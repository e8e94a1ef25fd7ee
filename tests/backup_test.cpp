#include "archive.h"
#include "backup.h"
#include "path_lookup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "tool.h"

using hwtest::recorded;
using hwtest::recordersFirst;
using hwtest::runTool;
using hwtest::TempDir;
using hwtest::writeFile;
using Words = std::vector<std::string>;

// RFC 3339 in the zone that TZ names: "Z" at offset zero, else the offset.
TEST(TimeStamp, Zones) {
  struct Case {
    const char* tz;
    const char* stamp;
  };
  const Case cases[] = {
      {"UTC", "2001-09-09T01:46:40Z"},
      {"ABC-2", "2001-09-09T03:46:40+02:00"},
      {"XYZ+5:30", "2001-09-08T20:16:40-05:30"},
      {"ABC-0:45", "2001-09-09T02:31:40+00:45"},
  };
  hwtest::EnvGuard env({"TZ"});
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(hw::timeStamp(1000000000), c.stamp) << c.tz;
  }
}

// Archive paths are plain text: a trailing "/" doubles, an empty folder is the root.
TEST(BackupWords, Paths) {
  hw::GoConfig c;
  c.Config.ServDir = "/srv/factorio";
  c.Config.BackupDir = "/backups/";
  EXPECT_EQ(hw::fullBackupName(c, "STAMP"), "/backups//ServerBackup.STAMP.tgz");
  EXPECT_EQ(hw::savesBackupName(c, "STAMP"), "/backups//SaveBackup.STAMP.tgz");
  EXPECT_EQ(hw::saveDir(c), "/srv/factorio/saves");
  EXPECT_EQ(hw::fullBackup(c, "S").archive, "/backups//ServerBackup.S.tgz");
  EXPECT_EQ(hw::fullBackup(c, "S").tar.args,
            (Words{"--sparse", "-czf", "-", "--", "/srv/factorio"}));
  EXPECT_EQ(hw::savesBackup(c, "S").archive, "/backups//SaveBackup.S.tgz");
  EXPECT_EQ(hw::savesBackup(c, "S").tar.args,
            (Words{"--sparse", "-czf", "-", "--", "/srv/factorio/saves"}));
  EXPECT_EQ(hw::savesBackup(c, "S").tar.program, "tar");
  c.Config.BackupDir = "";
  c.Config.ServDir = "";
  EXPECT_EQ(hw::fullBackupName(c, "S"), "/ServerBackup.S.tgz");
  EXPECT_EQ(hw::saveDir(c), "/saves");
}

namespace {

// A config.yml that backs srv up into out, and out itself.
void intoOut(const TempDir& dir) {
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  serverFolder: srv\n  backupDir: out\n");
}

} // namespace

// tar's exact words, with the time stamp of the run in UTC.
TEST(BackupTool, TarWords) {
  TempDir dir;
  hwtest::tarRecorder(dir);
  intoOut(dir);
  hwtest::ToolRun saves =
      runTool(dir.path, {"backup", "saves", "extra"}, {recordersFirst(dir), "TZ=UTC"});
  EXPECT_EQ(saves.status, 0);
  EXPECT_EQ(saves.out, "Backing up saves\n");
  hwtest::ToolRun full = runTool(dir.path, {"backup", "full"}, {recordersFirst(dir), "TZ=UTC"});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, "Starting full server backup\n");
  std::vector<Words> calls = recorded(dir, "tar");
  ASSERT_EQ(calls.size(), 2U);
  // tar writes the archive to its standard output, a file that the tool
  // made and then names with the run's time stamp.
  EXPECT_EQ(calls[0], (Words{"--sparse", "-czf", "-", "--", "srv/saves"}));
  EXPECT_EQ(calls[1], (Words{"--sparse", "-czf", "-", "--", "srv"}));
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2U);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("SaveBackup\\." + stamp + "\\.tgz")))
      << names[0];
  EXPECT_TRUE(std::regex_match(names[1], std::regex("ServerBackup\\." + stamp + "\\.tgz")))
      << names[1];
  EXPECT_EQ(hwtest::readText(dir / ("out/" + names[0])), "archive");
}

namespace {

// The names a gzip tar archive holds, in order.
std::string listing(const std::string& archive) {
  return hwtest::outputOf("tar -tzf '" + archive + "'");
}

// The one file in a folder.
std::string onlyFile(const std::string& folder) {
  std::string names = hwtest::outputOf("ls '" + folder + "'");
  return names.substr(0, names.find('\n'));
}

} // namespace

// Real tar writes archives that hold the paths as given.
TEST(BackupTool, RealArchives) {
  TempDir dir;
  mkdir((dir / "srv").c_str(), 0755);
  mkdir((dir / "srv/saves").c_str(), 0755);
  mkdir((dir / "saves-out").c_str(), 0755);
  mkdir((dir / "full-out").c_str(), 0755);
  writeFile(dir / "srv/saves/world.zip", "world");
  writeFile(dir / "srv/settings.json", "{}");

  writeFile(dir / "config.yml", "server:\n  serverFolder: srv\n  backupDir: saves-out\n");
  hwtest::ToolRun saves = runTool(dir.path, {"backup", "saves"}, {"TZ=ABC-2"});
  EXPECT_EQ(saves.status, 0) << saves.out;
  std::string savesArchive = onlyFile(dir / "saves-out");
  EXPECT_TRUE(std::regex_match(
      savesArchive, std::regex(R"(SaveBackup\.\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+02:00\.tgz)")))
      << savesArchive;
  EXPECT_EQ(listing(dir / "saves-out/" + savesArchive), "srv/saves/\nsrv/saves/world.zip\n");

  writeFile(dir / "config.yml", "server:\n  serverFolder: srv\n  backupDir: full-out\n");
  hwtest::ToolRun full = runTool(dir.path, {"backup", "full"});
  EXPECT_EQ(full.status, 0) << full.out;
  std::string fullList = listing(dir / "full-out/" + onlyFile(dir / "full-out"));
  EXPECT_NE(fullList.find("srv/settings.json\n"), std::string::npos) << fullList;
  EXPECT_NE(fullList.find("srv/saves/world.zip\n"), std::string::npos) << fullList;
}

// A serverFolder that reads as one of tar's options is only ever a name: the
// archive never holds what a planted list names.
TEST(BackupTool, FolderThatLooksLikeAnOption) {
  TempDir dir;
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "secret", "root's secret\n");
  writeFile(dir / "list", dir / "secret" + "\n");
  for (const char* folder : {"--files-from=list", "-Tlist"}) {
    writeFile(dir / "config.yml",
              std::string("server:\n  serverFolder: \"") + folder + "\"\n  backupDir: out\n");
    hwtest::ToolRun run = runTool(dir.path, {"backup", "full"});
    EXPECT_EQ(run.status, 1) << folder;
    EXPECT_EQ(run.out, "Starting full server backup\nBackup Failed: exit status 2\n") << folder;
    EXPECT_EQ(hwtest::outputOf("ls -A '" + dir / "out" + "'"), "") << folder;
  }
}

// A failed backup says why on standard output and ends with status 1.
TEST(BackupTool, Failures) {
  TempDir dir;
  mkdir((dir / "srv").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  serverFolder: srv\n  backupDir: missing\n");
  hwtest::ToolRun noFolder = runTool(dir.path, {"backup", "full"});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_EQ(
      noFolder.out,
      "Starting full server backup\nBackup Failed: open missing: no such file or directory\n");
  EXPECT_EQ(noFolder.err, "");

  // Real tar with a missing server folder writes an empty archive and fails:
  // the archive goes, the message stays.
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  serverFolder: missing\n  backupDir: out\n");
  hwtest::ToolRun noServer = runTool(dir.path, {"backup", "full"});
  EXPECT_EQ(noServer.status, 1);
  EXPECT_EQ(noServer.out, "Starting full server backup\nBackup Failed: exit status 2\n");
  EXPECT_EQ(hwtest::outputOf("ls -A '" + dir / "out" + "'"), "");

  // A tar that cannot be run is named by its path.
  mkdir((dir / "bin").c_str(), 0755);
  writeFile(dir / "bin/tar", "not a program\n", 0755);
  hwtest::ToolRun junk = runTool(dir.path, {"backup", "saves"}, {"PATH=" + dir / "bin"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.out, "Backing up saves\nBackup Failed: fork/exec " + dir / "bin/tar" +
                          ": exec format error\n");

  mkdir((dir / "empty").c_str(), 0755);
  hwtest::ToolRun noTar = runTool(dir.path, {"backup", "saves"}, {"PATH=" + dir / "empty"});
  EXPECT_EQ(noTar.status, 1);
  EXPECT_EQ(noTar.out,
            "Backing up saves\nBackup Failed: exec: \"tar\": executable file not found in $PATH\n");
}

// A missing or wrong kind is a message, exit status 0, and no tar.
TEST(BackupTool, MissingAndInvalidKind) {
  TempDir dir;
  hwtest::tarRecorder(dir);
  writeFile(dir / "config.yml", "");
  hwtest::ToolRun missing = runTool(dir.path, {"backup"}, {recordersFirst(dir)});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "Missing backup type: use 'full' or 'saves'\n");
  hwtest::ToolRun invalid = runTool(dir.path, {"backup", "Full", "saves"}, {recordersFirst(dir)});
  EXPECT_EQ(invalid.status, 0);
  EXPECT_EQ(invalid.out, "Invalid backup type: use 'full' or 'saves'\n");
  EXPECT_FALSE(hwtest::exists(dir / "tar.args"));
}

namespace {

// dir/bin/tar as a shell script of the given body, and a config.yml that
// backs srv up into out.
void standInTar(const TempDir& dir, const std::string& body) {
  mkdir((dir / "bin").c_str(), 0755);
  // $out: the file that tar writes into, its standard output, as the
  // tool's working folder names it.
  // It removes, links or makes what its output names, and writes files by
  // names relative to where it runs: first of all it refuses an output
  // outside the test's folder, as it was when the stand-in was made,
  // whatever the tool hands it (/dev/null, when a bug leaves the output
  // there), and a working folder outside it (a bug that changed it).
  const std::string folder = std::filesystem::canonical(dir.path).string();
  writeFile(dir / "bin/tar",
            "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\nhere=$(pwd -P)\n"
            "case $out in '" +
                folder + "'/*) ;; *) echo \"stand-in tar: its output $out is outside " + folder +
                "\" >&2; exit 99 ;; esac\n"
                "case $here/ in '" +
                folder + "'/*) ;; *) echo \"stand-in tar: it runs in $here, outside " + folder +
                "\" >&2; exit 99 ;; esac\n"
                // Nor anything but a regular file there (a link, a device).
                "[ -f \"$out\" ] && [ ! -L \"$out\" ] || { echo \"stand-in tar: its output $out"
                " is not a regular file\" >&2; exit 99; }\nout=${out#\"$here/\"}\n" +
                body,
            0755);
  intoOut(dir);
}

// Calls f with each name that a saves backup started now may pick.
template <typename F> void underEveryName(const TempDir& dir, F f) {
  std::time_t now = std::time(nullptr);
  for (int s = 0; s < 5; ++s) {
    f(dir / ("out/SaveBackup." + hw::timeStamp(now + s) + ".tgz"));
  }
}

// The hidden names in a folder: a partial archive that stayed behind.
std::string hiddenIn(const std::string& folder) {
  return hwtest::outputOf("ls -A '" + folder + "' | grep '^[.]'");
}

// The archive's name for the partial one that a stand-in tar noted in
// dir/archive: "out/.NAME.PID.partial" is "out/NAME".
std::string recordedArchive(const TempDir& dir) {
  const std::string partial = hwtest::readText(dir / "archive");
  const size_t slash = partial.rfind('/') + 1;
  std::string name = partial.substr(slash + 1);
  name.resize(name.rfind('.'));
  name.resize(name.rfind('.'));
  return partial.substr(0, slash) + name;
}

} // namespace

// With an earlier archive at the name, whatever tar does: a failed tar leaves
// nothing of its own and the earlier archive back; a whole archive (exit
// status 0, or 1 when a file changed while tar read it) replaces it. What
// tar's own children write counts, even after tar has ended, and so does a
// SIGTERM that reaches the tool while tar runs or just after: after, it ends
// what tar left running, and the backup with it. The failures are patterns.
TEST(BackupTool, EarlierArchiveNeverLost) {
  struct Case {
    const char* name;
    const char* tar; // what a stand-in tar does after noting the archive path
    const char* failure;
    const char* left; // at the archive's name afterwards
    int repeat;
  };
  const char* const exit2 = "Backup Failed: exit status 2\n";
  const Case cases[] = {
      {"partial then exit 2", "printf partial; exit 2", exit2, "older", 1},
      {"partial then killed", "printf partial; kill -KILL $$", "Backup Failed: signal: killed\n",
       "older", 1},
      {"partial then hung up", "printf partial; kill -HUP $$", "Backup Failed: signal: hangup\n",
       "older", 1},
      {"truncated then exit 2", ":; exit 2", exit2, "older", 1},
      {"fails untouched", "exit 2", exit2, "older", 1},
      {"succeeds", "printf whole", "", "whole", 1},
      {"a file changed", "printf whole; exit 1", "Backup Failed: exit status 1\n", "whole", 1},
      {"compressor writes after tar failed", "printf partial; (sleep 0.5; printf late) & exit 2",
       exit2, "older", 1},
      {"compressor finishes after tar", ":; (sleep 0.5; printf whole) &", "", "whole", 1},
      {"SIGTERM while tar runs", "trap '' TERM; printf partial; kill -TERM $(tool); exit 2", exit2,
       "older", 3},
      // The SIGTERM's sender is left running by tar, and the SIGTERM ends it
      // (it would go on for a second).
      {"SIGTERM after tar ended",
       "printf partial; (sleep 0.1; kill -TERM $(tool); sleep 1) & exit 2",
       "Backup Failed: exit status 2; left running by tar: (tar|sleep) \\(pid \\d+\\)\n", "older",
       3},
      {"SIGTERM after tar succeeded", "printf whole; (sleep 0.1; kill -TERM $(tool); sleep 1) &",
       "Backup Failed: left running by tar: (tar|sleep) \\(pid \\d+\\)\n", "older", 3},
  };
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  for (const Case& c : cases) {
    for (int i = 0; i < c.repeat; ++i) {
      TempDir dir;
      // tar's parent is the process that waits for it; the tool is that one's.
      standInTar(dir, std::string("tool() { cut -d ' ' -f 4 /proc/$PPID/stat; }\n"
                                  "printf %s \"$out\" > archive\n") +
                          c.tar + "\n");
      underEveryName(dir, [](const std::string& name) { writeFile(name, "older"); });
      hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir), "TZ=UTC"});
      EXPECT_TRUE(
          std::regex_match(run.out, std::regex(std::string("Backing up saves\n") + c.failure)))
          << c.name << ": " << run.out;
      EXPECT_EQ(run.status, *c.failure == '\0' ? 0 : 1) << c.name;
      std::string archive = recordedArchive(dir);
      ASSERT_EQ(archive.rfind("out/SaveBackup.", 0), 0U) << c.name << ": " << archive;
      EXPECT_EQ(hwtest::readText(dir / archive), c.left) << c.name;
      EXPECT_EQ(hiddenIn(dir / "out"), "") << c.name;
    }
  }
}

// A link at the archive's name is moved aside, never written through: its
// target stays as it was, and after a failure the link is back. A FIFO
// there fails the backup before tar, and nothing opens it.
TEST(BackupTool, WhatStandsAtTheName) {
  struct Case {
    const char* name;
    const char* tar;
    bool fails;
  };
  const Case cases[] = {
      {"failing tar", "printf partial; exit 2", true},
      {"good tar", "printf whole", false},
  };
  for (const Case& c : cases) {
    for (const char* kind : {"symlink", "hard link"}) {
      TempDir dir;
      standInTar(dir, std::string("printf %s \"$out\" > archive\n") + c.tar + "\n");
      writeFile(dir / "precious", "precious");
      const bool soft = std::string(kind) == "symlink";
      underEveryName(dir, [&](const std::string& name) {
        soft ? symlink((dir / "precious").c_str(), name.c_str())
             : link((dir / "precious").c_str(), name.c_str());
      });
      hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
      EXPECT_EQ(run.status, c.fails ? 1 : 0) << c.name << ", " << kind;
      EXPECT_EQ(hwtest::readText(dir / "precious"), "precious") << c.name << ", " << kind;
      std::string archive = dir / recordedArchive(dir);
      struct stat st {};
      ASSERT_EQ(lstat(archive.c_str(), &st), 0) << c.name << ", " << kind;
      struct stat target {};
      stat((dir / "precious").c_str(), &target);
      if (c.fails) {
        EXPECT_TRUE(soft ? S_ISLNK(st.st_mode) : st.st_ino == target.st_ino)
            << c.name << ", " << kind;
      } else {
        EXPECT_EQ(hwtest::readText(archive), "whole") << c.name << ", " << kind;
      }
      EXPECT_EQ(hiddenIn(dir / "out"), "") << c.name << ", " << kind;
    }
  }
  TempDir dir;
  standInTar(dir, "printf %s \"$out\" > archive\nexit 2\n");
  std::vector<std::string> fifos;
  underEveryName(dir, [&](const std::string& name) {
    mkfifo(name.c_str(), 0644);
    fifos.push_back(name);
  });
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex(R"(Backing up saves\nBackup Failed: )"
                                           R"(out/SaveBackup\.\S+\.tgz: not a regular file\n)")))
      << run.out;
  EXPECT_FALSE(hwtest::exists(dir / "archive")) << "tar ran";
  for (const std::string& name : fifos) {
    struct stat st {};
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
  }
}

// Two backups into one folder at once run one after the other, and the
// lock that orders them does not reach tar.
TEST(BackupTool, ConcurrentBackupsTakeTurns) {
  TempDir dir;
  standInTar(dir, ":\n"
                  "echo start >> turns\n"
                  "ls -l /proc/$$/fd | grep -c \" -> $PWD/out$\" >> fds\n"
                  "sleep 0.3\n"
                  "echo end >> turns\n");
  hwtest::Started first = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  hwtest::Started second = hwtest::startTool(dir.path, {"backup", "full"}, {recordersFirst(dir)});
  EXPECT_EQ(hwtest::finish(first).status, 0);
  EXPECT_EQ(hwtest::finish(second).status, 0);
  EXPECT_EQ(hwtest::readText(dir / "turns"), "start\nend\nstart\nend\n");
  EXPECT_EQ(hwtest::readText(dir / "fds"), "0\n0\n");
}

// SIGTERM to the tool during a backup reaches tar once; the tool reports how
// tar ended and leaves no partial archive.
TEST(BackupTool, TermPassedOnToTar) {
  TempDir dir;
  standInTar(dir, "trap 'echo TERM >> signals; trap - TERM; kill -TERM $$' TERM\n"
                  "printf partial\n"
                  "touch ready\n"
                  "while :; do sleep 0.05; done\n");
  hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "ready"); }));
  kill(tool.pid, SIGTERM);
  hwtest::ToolRun run = hwtest::finish(tool, hwtest::ItsGroup::Killed);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: signal: terminated\n");
  EXPECT_EQ(hwtest::readText(dir / "signals"), "TERM\n");
  EXPECT_EQ(hwtest::outputOf("ls -A '" + dir / "out" + "'"), "");
}

// Real tar over a file that grows while it is read ends with status 1: the
// archive is whole, and it stays.
TEST(BackupTool, RealTarFileChanged) {
  TempDir dir;
  mkdir((dir / "srv").c_str(), 0755);
  writeFile(dir / "srv/factorio-current.log", std::string(40 << 20, 'x'));
  intoOut(dir);
  hwtest::Started writer = hwtest::startIn(
      dir.path, "sh",
      {"-c", "while :; do echo line >> srv/factorio-current.log; sleep 0.005; done"});
  hwtest::ToolRun run = runTool(dir.path, {"backup", "full"});
  kill(-writer.pid, SIGKILL);
  hwtest::finish(writer);
  EXPECT_EQ(run.out, "Starting full server backup\nBackup Failed: exit status 1\n");
  EXPECT_EQ(run.status, 1);
  std::string archive = dir / ("out/" + onlyFile(dir / "out"));
  EXPECT_EQ(hwtest::outputOf("gzip -t '" + archive + "' && echo whole"), "whole\n");
  EXPECT_EQ(listing(archive), "srv/\nsrv/factorio-current.log\n");
}

// A SIGTERM while the backup waits for another's lock ends the wait, and the
// run says why; a Ctrl-C (SIGINT to the whole group) ends the tool by that
// SIGINT. Either way at once, with the lock still held, and tar is never
// executed.
TEST(BackupTool, SignalWhileWaitingForTheLock) {
  struct Case {
    int signal;
    bool group;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {SIGTERM, false, 1, "Backing up saves\nBackup Failed: signal: terminated\n"},
      {SIGINT, true, 128 + SIGINT, "Backing up saves\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    hwtest::tarRecorder(dir);
    hwtest::OpenWatch exec(dir / "bin/tar");
    mkdir((dir / "out").c_str(), 0755);
    writeFile(dir / "config.yml", "server:\n  backupDir: out\n");
    int held = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
    ASSERT_TRUE(hwtest::eventually(
        [&] { return hwtest::readText(*tool.io / "out") == "Backing up saves\n"; }));
    usleep(100000);
    kill(c.group ? -tool.pid : tool.pid, c.signal);
    EXPECT_TRUE(hwtest::eventually([&] { return hwtest::ended(tool); })) << c.signal;
    close(held);
    hwtest::ToolRun run = hwtest::finish(tool);
    EXPECT_EQ(run.status, c.status) << c.signal;
    EXPECT_EQ(run.out, c.out) << c.signal;
    EXPECT_FALSE(exec.opened()) << c.signal << ": tar was executed";
  }
}

// A backupDir with a NUL byte would name another folder, the one before the
// NUL: it is refused before that folder's lock is asked for, so another
// backup's lock there does not hold it up.
TEST(BackupTool, NulInTheFolderRefusedFirst) {
  TempDir dir;
  hwtest::tarRecorder(dir);
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  backupDir: \"out\\0x\"\n");
  int held = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_TRUE(hwtest::eventually([&] { return hwtest::ended(tool); }));
  close(held);
  hwtest::ToolRun run = hwtest::finish(tool);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: fork/exec " + dir / "bin/tar" +
                         ": invalid argument\n");
  EXPECT_FALSE(hwtest::exists(dir / "tar.args"));
}

namespace {} // namespace

// A whole archive is on disk before its name shows it: the hidden file is
// synced, renamed to the archive's name, and then its folder is synced.
TEST(BackupTool, SyncedWhenDone) {
  TempDir dir;
  mkdir((dir / "srv").c_str(), 0755);
  mkdir((dir / "srv/saves").c_str(), 0755);
  intoOut(dir);
  hwtest::ToolRun run = hwtest::runIn(dir.path, "strace",
                                      {"-f", "-qq", "-y", "-e",
                                       "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2",
                                       "-o", dir / "trace", HOSTWRIGHT_BIN, "backup", "saves"},
                                      {hwtest::leaksUnchecked()});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string name = onlyFile(dir / "out");
  const std::string trace = hwtest::readText(dir / "trace");
  const std::regex partial("\\." + std::regex_replace(name, std::regex("\\."), "\\.") +
                           "\\.\\d+\\.partial");
  std::smatch file;
  ASSERT_TRUE(
      std::regex_search(trace, file, std::regex("fsync\\(\\d+<" + dir / "out/" + "(\\S+)>\\) = 0")))
      << trace;
  EXPECT_TRUE(std::regex_match(std::string(file[1]), partial)) << trace;
  // Names are plain here: nothing in them needs escaping but the dots.
  auto escaped = [](const std::string& t) {
    return std::regex_replace(t, std::regex("\\."), "\\.");
  };
  const std::string outFd = "\\d+<" + escaped(dir / "out") + ">";
  std::smatch renamed;
  ASSERT_TRUE(std::regex_search(
      trace, renamed,
      std::regex("\"" + escaped(file[1]) + "\", " + outFd + ", \"" + escaped(name) + "\"\\) = 0")))
      << trace;
  std::smatch folder;
  ASSERT_TRUE(std::regex_search(trace, folder, std::regex("fsync\\(" + outFd + "\\) = 0")))
      << trace;
  EXPECT_LT(file.position(0), renamed.position(0)) << trace;
  EXPECT_LT(renamed.position(0), folder.position(0)) << trace;
}

// tar's -z runs the gzip that PATH finds first: a folder first on PATH whose
// gzip leads to pigz makes the backup use pigz, and gzip and tar read what it
// wrote; a link that leads nowhere (pigz not installed) leaves tar to the
// real gzip, with the same result.
TEST(BackupTool, PigzFirstOnPath) {
  const std::optional<std::string> pigz = hw::lookPath("pigz");
  ASSERT_TRUE(pigz) << "pigz is not installed";
  struct Case {
    std::string target;
    bool pigzRuns;
  };
  const Case cases[] = {{*pigz, true}, {"/nonexistent/pigz", false}};
  for (const Case& c : cases) {
    TempDir dir;
    mkdir((dir / "srv").c_str(), 0755);
    mkdir((dir / "srv/saves").c_str(), 0755);
    mkdir((dir / "pigz").c_str(), 0755);
    writeFile(dir / "srv/saves/world.zip", std::string(1 << 20, 'w'));
    intoOut(dir);
    ASSERT_EQ(symlink(c.target.c_str(), (dir / "pigz/gzip").c_str()), 0);
    const char* path = std::getenv("PATH");
    hwtest::ToolRun run = hwtest::runIn(
        dir.path, "strace",
        {"-f", "-qq", "-e", "trace=execve", "-o", dir / "trace", HOSTWRIGHT_BIN, "backup", "saves"},
        {"PATH=" + dir / "pigz" + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
         hwtest::leaksUnchecked()});
    EXPECT_EQ(run.status, 0) << c.target << ": " << run.out << run.err;
    std::string archive = dir / ("out/" + onlyFile(dir / "out"));
    EXPECT_EQ(hwtest::outputOf("gzip -t '" + archive + "' && echo whole"), "whole\n") << c.target;
    EXPECT_EQ(listing(archive), "srv/saves/\nsrv/saves/world.zip\n") << c.target;
    EXPECT_EQ(hwtest::outputOf("tar -xzOf '" + archive + "' srv/saves/world.zip"),
              std::string(1 << 20, 'w'))
        << c.target;
    // Which gzip ran: the link's, or one further along PATH.
    const std::string trace = hwtest::readText(dir / "trace");
    std::string ran;
    for (size_t at = trace.find("execve("); at != std::string::npos;
         at = trace.find("execve(", at + 1)) {
      std::string line = trace.substr(at, trace.find('\n', at) - at);
      if (line.find("[\"gzip\"]") != std::string::npos && line.find(") = 0") != std::string::npos) {
        ran = line.substr(8, line.find('"', 8) - 8);
      }
    }
    EXPECT_EQ(ran == dir / "pigz/gzip", c.pigzRuns) << c.target << ": " << ran;
    EXPECT_NE(ran, "") << c.target;
  }
}

// A folder at the archive's name stays as it was: tar never runs, and
// nothing is left hidden.
TEST(BackupTool, FolderAtTheName) {
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  {
    TempDir dir;
    // What stands in the folder while tar runs, too.
    standInTar(dir, "printf %s \"$out\" > archive\nexit 2\n");
    std::vector<std::string> names;
    underEveryName(dir, [&](const std::string& name) {
      mkdir(name.c_str(), 0755);
      writeFile(name + "/inside", "inside");
      names.push_back(name);
    });
    hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir), "TZ=UTC"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(R"(Backing up saves\nBackup Failed: out/SaveBackup\.\S+\.tgz: )"
                            R"(not a regular file\n)")))
        << run.out;
    EXPECT_FALSE(hwtest::exists(dir / "archive")) << "tar ran";
    for (const std::string& name : names) {
      EXPECT_EQ(hwtest::readText(name + "/inside"), "inside");
    }
    EXPECT_EQ(hiddenIn(dir / "out"), "");
  }
}

// A sync that fails is a failed backup, and the message names what failed
// to sync. The archive's: it goes, and the earlier one is back. The
// folder's: the archive is whole and stays, but its name may not outlive a
// crash.
TEST(BackupTool, FailedSync) {
  struct Case {
    const char* what;
    const char* inject;
    const char* failed; // ARCHIVE stands for the archive's path
    const char* left;
  };
  // The stand-in tar syncs nothing: the first fsync is the tool's, of the
  // archive, and the second of its folder.
  const Case cases[] = {
      {"the archive", "fsync:error=EIO:when=1", "ARCHIVE", "older"},
      {"the folder", "fsync:error=EIO:when=2", "out", "whole"},
  };
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  for (const Case& c : cases) {
    TempDir dir;
    standInTar(dir, "printf %s \"$out\" > archive\nprintf whole\n");
    underEveryName(dir, [](const std::string& name) { writeFile(name, "older"); });
    hwtest::ToolRun run =
        hwtest::runIn(dir.path, "strace",
                      {"-f", "-qq", "-e", "trace=fsync", "-e", std::string("inject=") + c.inject,
                       "-o", dir / "trace", HOSTWRIGHT_BIN, "backup", "saves"},
                      {recordersFirst(dir), "TZ=UTC", hwtest::leaksUnchecked()});
    const std::string archive = recordedArchive(dir);
    const std::string failed = std::string(c.failed) == "ARCHIVE" ? archive : c.failed;
    EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: sync " + failed + ": input/output error\n")
        << c.what << ": " << hwtest::readText(dir / "trace");
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(hwtest::readText(dir / archive), c.left) << c.what;
    EXPECT_EQ(hiddenIn(dir / "out"), "") << c.what;
  }
}

// What tar leaves at its hidden name that is not a regular file (a device,
// here) is no archive: the backup fails, and it is never published. Not
// being tar's, it is left where it is.
TEST(BackupTool, DeviceLeftByTar) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mknod needs root";
  }
  TempDir dir;
  standInTar(dir, "printf %s \"$out\" > archive\nrm -f \"$out\"; mknod \"$out\" b 7 0\n");
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: sync " + recordedArchive(dir) +
                         ": invalid argument\n");
  EXPECT_FALSE(hwtest::exists(dir / recordedArchive(dir)));
  struct stat st {};
  ASSERT_EQ(lstat((dir / hwtest::readText(dir / "archive")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISBLK(st.st_mode));
}

namespace {

// The sync and lock calls in a trace, without process ids and padding.
std::string syncsOf(const std::string& trace) {
  static const std::regex call(R"((?:^|\n)(?:\d+ +)?((?:fsync|syncfs|flock)\(.*?\)) +(= .*))");
  std::string syncs;
  for (std::sregex_iterator m(trace.begin(), trace.end(), call), end; m != end; ++m) {
    syncs += std::string((*m)[1]) + " " + std::string((*m)[2]) + "\n";
  }
  return syncs;
}

} // namespace

// What the sync reaches: a link that tar left at the name is not followed;
// a folder that its user may write but not read is synced by its whole file
// system. (An archive at the root is the archive sequence's, through its
// seam, so that no test writes into /.)
TEST(BackupTool, WhatTheSyncReaches) {
  {
    TempDir dir;
    standInTar(dir, "rm -f \"$out\"; ln -s ../target \"$out\"\n");
    writeFile(dir / "target", "target");
    hwtest::ToolRun run = hwtest::runIn(dir.path, "strace",
                                        {"-f", "-qq", "-y", "-e", "trace=fsync,syncfs,openat", "-o",
                                         dir / "trace", HOSTWRIGHT_BIN, "backup", "saves"},
                                        {recordersFirst(dir), hwtest::leaksUnchecked()});
    EXPECT_EQ(run.status, 1) << run.out;
    const std::string trace = hwtest::readText(dir / "trace");
    EXPECT_EQ(trace.find(dir / "target"), std::string::npos) << trace;
    EXPECT_EQ(hwtest::readText(dir / "target"), "target");
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "a run as another user needs root";
  }
  // When that sync fails, the folder is what the message names.
  for (const bool fails : {false, true}) {
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    standInTar(dir, "printf whole\n");
    chmod((dir / "out").c_str(), 0733);
    Words strace{"-f", "-qq", "-e", "trace=fsync,syncfs", "-o", dir / "trace"};
    if (fails) {
      strace.insert(strace.end(), {"-e", "inject=syncfs:error=EIO"});
    }
    strace.insert(strace.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 HOSTWRIGHT_BIN, "backup", "saves"});
    hwtest::ToolRun run =
        hwtest::runIn(dir.path, "strace", strace, {recordersFirst(dir), hwtest::leaksUnchecked()});
    EXPECT_EQ(run.status, fails ? 1 : 0) << run.out << run.err;
    EXPECT_EQ(run.out, fails ? "Backing up saves\nBackup Failed: sync out: input/output error\n"
                             : "Backing up saves\n");
    const std::string syncs = syncsOf(hwtest::readText(dir / "trace"));
    EXPECT_TRUE(std::regex_search(syncs, std::regex(R"(^fsync\(\d+\) = 0\nsyncfs\(\d+\) = )")))
        << syncs;
  }
}

// tar's children are waited for, every one of them: two that write after
// tar has ended both land before the run does.
TEST(BackupTool, EveryStragglerWaitedFor) {
  TempDir dir;
  standInTar(dir, "printf whole\n"
                  "(sleep 0.3; echo first >> late) &\n"
                  "(sleep 0.8; echo second >> late) &\n");
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(hwtest::readText(dir / "late"), "first\nsecond\n");
}

// A SIGTERM that comes while the first message waits in a full pipe ends the
// backup before tar starts.
TEST(BackupTool, TermWhileTheFirstMessageWaits) {
  TempDir dir;
  hwtest::tarRecorder(dir);
  hwtest::OpenWatch exec(dir / "bin/tar");
  intoOut(dir);
  hwtest::Started tool = hwtest::startWithPerl(dir, hwtest::stdoutFullForASecond(),
                                               {"backup", "saves"}, {recordersFirst(dir)});
  usleep(300000);
  kill(tool.pid, SIGTERM);
  hwtest::ToolRun run = hwtest::finish(tool);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string lines = "Backing up saves\nBackup Failed: signal: terminated\n";
  EXPECT_EQ(hwtest::drainedTail(dir, lines.size()), lines);
  EXPECT_FALSE(exec.opened()) << "tar was executed";
}

// The lock wait takes no SIGTERM that the caller blocked or ignored: the
// backup runs once the lock is free, and soon after. It sleeps between its
// looks at the lock, whatever the caller did with SIGTERM: two seconds of
// waiting cost next to no processor time.
TEST(BackupTool, LockWaitLeavesTheCallersTerm) {
  struct Case {
    const char* name;
    const char* setup;
    bool sendTerm;
  };
  const Case cases[] = {
      {"blocked", "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)) or die", true},
      {"ignored", "$SIG{TERM} = 'IGNORE'", true},
      {"default, no SIGTERM", "1", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    hwtest::tarRecorder(dir);
    intoOut(dir);
    int held = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    hwtest::Started tool =
        hwtest::startWithPerl(dir, c.setup, {"backup", "saves"}, {recordersFirst(dir)});
    ASSERT_TRUE(hwtest::eventually([&] {
      return hwtest::readText(*tool.io / "out") == "Backing up saves\n";
    })) << c.name;
    usleep(100000);
    if (c.sendTerm) {
      kill(tool.pid, SIGTERM);
    }
    usleep(2000000);
    // A wait that spins takes a whole core; one that sleeps, a few ms.
    EXPECT_LT(hwtest::cpuSeconds(tool.pid), 0.25) << c.name;
    close(held);
    std::time_t released = std::time(nullptr);
    hwtest::ToolRun run = hwtest::finish(tool);
    // Generous for a busy machine, and far below a wait counted in seconds.
    EXPECT_LE(std::time(nullptr) - released, 5) << c.name;
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.out;
    EXPECT_EQ(recorded(dir, "tar").size(), 1U) << c.name;
  }
}

// A backup killed at any moment (SIGKILL of its whole group, as an OOM kill
// or systemctl kill, or of the tool alone) leaves every visible name a
// whole archive or absent, and the earlier archive of the name as it was
// until the new one is whole; the next backup into the folder removes what
// the killed one left hidden.
TEST(BackupTool, KilledAnyTimeLeavesOnlyWholeArchives) {
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  TempDir data;
  mkdir((data / "srv").c_str(), 0755);
  mkdir((data / "srv/saves").c_str(), 0755);
  // Enough that gzip takes a while on any machine.
  ASSERT_EQ(system(("head -c 30000000 /dev/urandom > '" + data / "srv/saves/world.zip'").c_str()),
            0);
  struct Case {
    const char* what;
    int afterMillis;
    bool group;
  };
  const Case cases[] = {{"group, at once", 0, true},
                        {"group, mid-tar", 150, true},
                        {"group, later", 600, true},
                        {"tool alone, mid-tar", 150, false},
                        {"tool alone, later", 600, false}};
  for (const Case& c : cases) {
    TempDir dir;
    mkdir((dir / "out").c_str(), 0755);
    writeFile(dir / "config.yml",
              "server:\n  serverFolder: " + data / "srv" + "\n  backupDir: out\n");
    underEveryName(dir, [](const std::string& name) { writeFile(name, "older"); });
    hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {"TZ=UTC"});
    usleep(c.afterMillis * 1000);
    kill(c.group ? -tool.pid : tool.pid, SIGKILL);
    hwtest::finish(tool, hwtest::ItsGroup::Killed);
    // Whatever still runs of the killed backup holds the folder's lock.
    int held = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0) << c.what;
    close(held);
    std::istringstream names(hwtest::outputOf("ls '" + dir / "out" + "'"));
    for (std::string name; std::getline(names, name);) {
      const std::string path = dir / ("out/" + name);
      if (hwtest::readText(path) != "older") {
        EXPECT_EQ(hwtest::outputOf("gzip -t '" + path + "' && echo whole"), "whole\n")
            << c.what << ": " << name;
      }
    }
    // The next backup removes what was left hidden, and writes its own.
    hwtest::ToolRun next = runTool(dir.path, {"backup", "saves"}, {"TZ=UTC"});
    EXPECT_EQ(next.status, 0) << c.what << ": " << next.out;
    EXPECT_EQ(hiddenIn(dir / "out"), "") << c.what;
  }
}

// A killed run's hidden file is removed only under the folder's lock: in a
// folder that cannot be locked another backup may be writing it.
TEST(BackupTool, LeftoversStayWhereNoLockHolds) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a run as another user needs root";
  }
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  standInTar(dir, "printf whole\n");
  writeFile(dir / "out/.SaveBackup.2000-01-01T00:00:00Z.tgz.1.partial", "cut off");
  writeFile(dir / "out/.ServerBackup.2000-01-01T00:00:00Z.tgz.2.partial", "cut off");
  writeFile(dir / "out/.other.partial", "not ours");
  chmod((dir / "out").c_str(), 0733);
  hwtest::ToolRun unlocked = hwtest::runIn(
      dir.path, "setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", HOSTWRIGHT_BIN, "backup", "saves"},
      {recordersFirst(dir)});
  EXPECT_EQ(unlocked.status, 0) << unlocked.out << unlocked.err;
  EXPECT_EQ(hiddenIn(dir / "out"), ".SaveBackup.2000-01-01T00:00:00Z.tgz.1.partial\n"
                                   ".ServerBackup.2000-01-01T00:00:00Z.tgz.2.partial\n"
                                   ".other.partial\n");
  chmod((dir / "out").c_str(), 0755);
  hwtest::ToolRun locked = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_EQ(locked.status, 0) << locked.out;
  EXPECT_EQ(hiddenIn(dir / "out"), ".other.partial\n");
}

// Under the lock, the sweep removes only what a cut-off run leaves: a
// regular file in the exact hidden shape. A user's file that only looks
// like one, and a link or a FIFO at such a name, stay.
TEST(BackupTool, SweepTakesOnlyTheExactShape) {
  TempDir dir;
  standInTar(dir, "printf whole\n");
  const std::string cutOff = ".SaveBackup.2000-01-01T00:00:00Z.tgz.5.partial";
  writeFile(dir / ("out/" + cutOff), "cut off");
  writeFile(dir / "out/.SaveBackup.my notes.partial", "notes");
  writeFile(dir / "elsewhere", "not in the folder");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(),
                    (dir / "out/.SaveBackup.2000-01-01T00:00:00Z.tgz.3.partial").c_str()),
            0);
  ASSERT_EQ(mkfifo((dir / "out/.ServerBackup.2000-01-01T00:00:00Z.tgz.4.partial").c_str(), 0600),
            0);
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(hiddenIn(dir / "out"), ".SaveBackup.2000-01-01T00:00:00Z.tgz.3.partial\n"
                                   ".SaveBackup.my notes.partial\n"
                                   ".ServerBackup.2000-01-01T00:00:00Z.tgz.4.partial\n");
  EXPECT_EQ(hwtest::readText(dir / "elsewhere"), "not in the folder");
}

// A second backup started while the first writes its hidden file waits
// for the lock and sweeps only then: both end with status 0 and both
// archives are there. The hidden file carries the tool's own process id.
TEST(BackupTool, SecondBackupWhileTheFirstWrites) {
  TempDir dir;
  standInTar(dir, "printf %s \"$out\" >> partials\necho >> partials\n"
                  "printf whole\n"
                  "while [ ! -e go ]; do sleep 0.05; done\n");
  hwtest::Started first = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "partials"); }));
  const std::string partial = hwtest::readText(dir / "partials");
  EXPECT_NE(partial.find(".tgz." + std::to_string(first.pid) + ".partial"), std::string::npos)
      << partial;
  hwtest::Started second = hwtest::startTool(dir.path, {"backup", "full"}, {recordersFirst(dir)});
  usleep(300000);
  writeFile(dir / "go", "");
  const hwtest::ToolRun firstRun = hwtest::finish(first);
  const hwtest::ToolRun secondRun = hwtest::finish(second);
  EXPECT_EQ(firstRun.status, 0) << firstRun.out;
  EXPECT_EQ(secondRun.status, 0) << secondRun.out;
  const std::string names = hwtest::outputOf("ls -A '" + dir / "out" + "'");
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 2) << names;
  EXPECT_EQ(names.rfind("SaveBackup.", 0), 0U) << names;
  EXPECT_NE(names.find("\nServerBackup."), std::string::npos) << names;
}

// A process that the tool's parent left behind and that the system hands
// over while the backup runs (reparented, as to a subreaper) is not tar's:
// it is neither waited for, signalled nor named, during tar or during the
// grace for tar's own leftovers.
TEST(BackupTool, ReparentedStrangerLeftAlone) {
  struct Case {
    const char* what;
    const char* tar;
  };
  const Case cases[] = {
      {"during tar", "printf whole\nsleep 1.5\n"},
      {"during the grace", "printf whole\n(sleep 1.5) &\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    standInTar(dir, c.tar);
    // The stranger's parent ends 0.5 s into the backup.
    hwtest::ToolRun run = hwtest::runIn(
        dir.path, "sh",
        {"-c", "(sleep 30 & echo $! > stranger; sleep 0.5) & exec \"$0\" backup saves",
         HOSTWRIGHT_BIN},
        {recordersFirst(dir)});
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.out;
    EXPECT_EQ(run.out, "Backing up saves\n") << c.what;
    const int stranger = std::stoi(hwtest::readText(dir / "stranger"));
    EXPECT_EQ(kill(stranger, 0), 0) << c.what << ": the stranger was ended";
    kill(stranger, SIGKILL);
  }
}

// A leftover of tar's that leaves an orphan of its own and then ends hands
// that orphan over: it is seen, and ended within the grace, never left
// running past the report.
TEST(BackupTool, OrphanOfALeftoverEnded) {
  TempDir dir;
  standInTar(dir,
             "printf whole\n"
             "(setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > orphan; sleep 0.3) &\n");
  const std::time_t started = std::time(nullptr);
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_LT(std::time(nullptr) - started, 20);
  const int orphan = std::stoi(hwtest::readText(dir / "orphan"));
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: left running by tar: sleep (pid " +
                         std::to_string(orphan) + ")\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(kill(orphan, 0), -1) << "still running";
}

// Children that the process had before it became hostwright are not tar's:
// the backup ends when tar does.
TEST(BackupTool, ChildrenFromBeforeNotWaitedFor) {
  TempDir dir;
  standInTar(dir, "printf whole\n");
  const std::time_t started = std::time(nullptr);
  hwtest::Started tool = hwtest::startWithPerl(dir, "fork or do { sleep 60; exit }",
                                               {"backup", "saves"}, {recordersFirst(dir)});
  hwtest::ToolRun run = hwtest::finish(tool, hwtest::ItsGroup::Killed);
  EXPECT_EQ(run.status, 0) << run.out;
  // Generous for a busy machine, and far below the child's minute.
  EXPECT_LT(std::time(nullptr) - started, 20);
}

// What tar leaves running gets a grace to end, then SIGTERM, then SIGKILL:
// the backup fails naming it, its archive goes and the earlier one is back,
// and nothing that tar started outlives the run.
TEST(BackupTool, LeftRunningEnded) {
  struct Case {
    const char* name;
    const char* tar; // after writing a whole archive; records the straggler's pid
  };
  const Case cases[] = {
      {"a daemon", "setsid sleep 600 </dev/null >/dev/null 2>&1 &\necho $! > left\n"},
      {"one that ignores SIGTERM", "(trap '' TERM; exec sleep 600) &\necho $! > left\n"},
  };
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  for (const Case& c : cases) {
    TempDir dir;
    standInTar(dir, std::string("printf %s \"$out\" > archive\nprintf whole\n") + c.tar);
    underEveryName(dir, [](const std::string& name) { writeFile(name, "older"); });
    const std::time_t started = std::time(nullptr);
    hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir), "TZ=UTC"});
    EXPECT_LT(std::time(nullptr) - started, 20) << c.name;
    const int pid = std::stoi(hwtest::readText(dir / "left"));
    EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: left running by tar: sleep (pid " +
                           std::to_string(pid) + ")\n")
        << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(kill(pid, 0), -1) << c.name << ": still running";
    EXPECT_EQ(hwtest::readText(dir / recordedArchive(dir)), "older") << c.name;
    EXPECT_EQ(hiddenIn(dir / "out"), "") << c.name;
  }
}

// Every process that tar leaves is named, however many: here 300 of them;
// with 2000 the backup still ends, and none runs on.
TEST(BackupTool, ManyLeftRunning) {
  for (int count : {300, 2000}) {
    TempDir dir;
    standInTar(dir, "printf whole\ni=0\nwhile [ $i -lt " + std::to_string(count) +
                        " ]; do sleep 600 & echo $! >> left; i=$((i + 1)); done\n");
    hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
    EXPECT_EQ(run.status, 1) << count;
    std::istringstream left(hwtest::readText(dir / "left"));
    int named = 0;
    for (std::string pid; std::getline(left, pid);) {
      named += run.out.find("sleep (pid " + pid + ")") != std::string::npos ? 1 : 0;
      EXPECT_NE(kill(std::stoi(pid), 0), 0) << count << ": " << pid << " runs on";
    }
    EXPECT_EQ(named, count) << run.out.substr(0, 200);
    EXPECT_EQ(hiddenIn(dir / "out"), "") << count;
  }
}

// tar holds no descriptor of the tool's but its streams and the one that
// tells the tool it is gone: not the keeper's report, not a signalfd. The
// tool is run with nothing open but its streams, since it leaves what its
// caller gave it to all it runs.
TEST(BackupTool, TarInheritsOnlyItsStreams) {
  TempDir dir;
  standInTar(dir, "fds() { for f in /proc/$1/fd/*; do readlink \"$f\"; done; }\n"
                  "fds $$ > tar-fds\nfds $PPID > keeper-fds\nprintf whole\n");
  hwtest::ToolRun run =
      hwtest::runIn(dir.path, "perl",
                    {"-MPOSIX", "-e", "POSIX::close($_) for 3 .. 1023; exec @ARGV", HOSTWRIGHT_BIN,
                     "backup", "saves"},
                    {recordersFirst(dir)});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string tar = hwtest::readText(dir / "tar-fds");
  const std::string keeper = hwtest::readText(dir / "keeper-fds");
  auto linesWith = [](const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(part) != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  };
  const std::vector<std::string> tarPipes = linesWith(tar, "pipe:");
  ASSERT_EQ(tarPipes.size(), 1U) << tar;
  EXPECT_EQ(linesWith(keeper, "pipe:").size(), 2U) << keeper;
  EXPECT_NE(keeper.find(tarPipes[0]), std::string::npos) << keeper;
  EXPECT_TRUE(linesWith(tar, "signalfd").empty()) << tar;
}

// With the tool's output read through a pipe, a SIGKILL of the tool alone
// while tar runs: the reader sees its end at once, since no process of the
// backup holds the tool's streams.
TEST(BackupTool, ReaderSeesTheEndOfAKilledTool) {
  TempDir dir;
  standInTar(dir, "echo $$ > tar.pid\ncut -d ' ' -f 4 /proc/$PPID/stat > tool\n"
                  "printf whole\nwhile [ ! -e go ]; do sleep 0.05; done\n");
  hwtest::Started shell = hwtest::startIn(
      dir.path, "sh",
      {"-c", "\"$0\" backup saves 2>&1 | { cat > got; : > reader-ended; }", HOSTWRIGHT_BIN},
      {recordersFirst(dir)});
  ASSERT_TRUE(hwtest::eventually([&] { return !hwtest::readText(dir / "tool").empty(); }));
  kill(std::stoi(hwtest::readText(dir / "tool")), SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "reader-ended"); }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  writeFile(dir / "go", "");
  // tar, in a process group of its own, ends by itself, and its keeper too.
  const std::string tar =
      "/proc/" +
      hwtest::readText(dir / "tar.pid").substr(0, hwtest::readText(dir / "tar.pid").size() - 1);
  EXPECT_TRUE(hwtest::eventually([&] { return !hwtest::exists(tar); }));
  hwtest::finish(shell, hwtest::ItsGroup::Killed);
  EXPECT_LE(seconds, 2.5);
  EXPECT_EQ(hwtest::readText(dir / "got"), "Backing up saves\n");
}

// A leftover that cleans up on SIGTERM gets the time to: its handler takes
// half a second, and finishes before any SIGKILL.
TEST(BackupTool, LeftoverCleansUpOnTerm) {
  TempDir dir;
  standInTar(dir, "printf whole\n"
                  "(trap 'sleep 0.5; echo done > cleaned; exit 0' TERM\n"
                  " while :; do sleep 0.05; done) &\n");
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::regex_match(
      run.out,
      std::regex(R"(Backing up saves\nBackup Failed: left running by tar: tar \(pid \d+\)\n)")))
      << run.out;
  EXPECT_EQ(hwtest::readText(dir / "cleaned"), "done\n");
}

// A SIGTERM to the tool's whole group while what tar left still writes
// reaches the tool alone (tar and what it started run in a group of their
// own): the grace is cut short, the leftover is ended and named, and what
// it was writing is never published.
TEST(BackupTool, GroupTermWhileALeftoverWrites) {
  for (int i = 0; i < 5; ++i) {
    TempDir dir;
    standInTar(dir, "printf partial\n"
                    "(trap 'sleep 0.05; exit 143' TERM\n"
                    " while :; do sleep 0.01; done) &\n"
                    ": > tar-ended\n");
    std::vector<std::string> names;
    underEveryName(dir, [&](const std::string& name) {
      writeFile(name, "older");
      names.push_back(name);
    });
    hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "tar-ended"); }));
    usleep(50000);
    kill(-tool.pid, SIGTERM);
    hwtest::ToolRun run = hwtest::finish(tool);
    EXPECT_TRUE(std::regex_match(
        run.out,
        std::regex(R"(Backing up saves\nBackup Failed: left running by tar: tar \(pid \d+\)\n)")))
        << i << ": " << run.out;
    EXPECT_EQ(run.status, 1) << i;
    EXPECT_EQ(hiddenIn(dir / "out"), "") << i;
    for (const std::string& name : names) {
      EXPECT_EQ(hwtest::readText(name), "older") << i << ": " << name;
    }
  }
}

// The keeper (tar's parent) killed alone, while tar runs and while what tar
// left runs in the grace: nothing of the backup runs on, the run ends only
// once it is all gone, and a backup started at once into the folder meets
// none of it.
TEST(BackupTool, KeeperKilledLeavesNothingRunning) {
  struct Case {
    const char* what;
    const char* tar; // after noting the keeper and the process to outlive it
  };
  const Case cases[] = {
      {"during tar", "echo $$ > stray; printf partial; exec sleep 30"},
      {"during the grace",
       "printf whole; sh -c 'echo $$ > stray; exec sleep 30' & while [ ! -s stray ]; do sleep "
       "0.01; done"},
      // A compressor of tar's own, stopped, deaf to the hangup that its
      // orphaned group gets: never the keeper's to adopt.
      {"with tar's child stopped", "sh -c 'trap \"\" HUP; echo $$ > stray; kill -STOP $$; exec "
                                   "sleep 30' & while [ ! -s stray ]; do sleep "
                                   "0.01; done; printf partial; exec sleep 30"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    standInTar(dir, std::string("[ -e first ] || { : > first; echo $PPID > keeper; ") + c.tar +
                        "; }\n"
                        "case $(sed 's/.*) //' /proc/$(cat stray)/stat 2>/dev/null | cut -c1) in\n"
                        "'' | Z) echo gone > met ;; *) echo alive > met ;; esac\n"
                        "printf second\n");
    hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
    ASSERT_TRUE(hwtest::eventually([&] {
      return !hwtest::readText(dir / "keeper").empty() && !hwtest::readText(dir / "stray").empty();
    })) << c.what;
    usleep(100000);
    const pid_t stray = std::stoi(hwtest::readText(dir / "stray"));
    // A second backup, started as the first is cut off: it waits for the
    // folder's lock.
    kill(std::stoi(hwtest::readText(dir / "keeper")), SIGKILL);
    hwtest::ToolRun second = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
    hwtest::ToolRun run = hwtest::finish(tool);
    EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: signal: killed\n") << c.what;
    EXPECT_TRUE(hwtest::gone(stray)) << c.what << ": pid " << stray << " runs on";
    EXPECT_EQ(second.status, 0) << c.what << ": " << second.out;
    EXPECT_EQ(hwtest::readText(dir / "met"), "gone\n") << c.what;
    EXPECT_EQ(hiddenIn(dir / "out"), "") << c.what;
  }
}

// A SIGTERM while what tar left is waited for ends the grace at once: the
// straggler gets SIGTERM then, not seconds later.
TEST(BackupTool, TermEndsTheGrace) {
  TempDir dir;
  standInTar(dir, "printf whole\n"
                  "setsid sleep 600 </dev/null >/dev/null 2>&1 &\n"
                  ": > tar-ended\n");
  hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "tar-ended"); }));
  const auto termed = std::chrono::steady_clock::now();
  kill(tool.pid, SIGTERM);
  hwtest::ToolRun run = hwtest::finish(tool);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - termed).count();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::regex_match(
      run.out,
      std::regex(R"(Backing up saves\nBackup Failed: left running by tar: sleep \(pid \d+\)\n)")))
      << run.out;
  // The grace alone is 3 s; generous for a busy machine below that.
  EXPECT_LT(seconds, 2.5);
}

// A SIGKILL of the backup's whole group at each step after tar: while the
// file is synced, before and after the rename, while the folder is synced.
// The name shows the earlier archive until the rename, and a whole one
// from it on; what was left hidden goes with the next backup.
TEST(BackupTool, KilledAtEachStepAfterTar) {
  struct Case {
    const char* what;
    const char* inject; // strace's: the step is held up for 3 s
    bool renamed;       // the new archive is at the name afterwards
  };
  const Case cases[] = {
      {"during the file's sync", "fsync:delay_enter=3000000:when=1", false},
      {"before the rename", "renameat:delay_enter=3000000", false},
      {"after the rename", "renameat:delay_exit=3000000", true},
      {"during the folder's sync", "fsync:delay_enter=3000000:when=2", true},
  };
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  for (const Case& c : cases) {
    TempDir dir;
    mkdir((dir / "srv").c_str(), 0755);
    mkdir((dir / "srv/saves").c_str(), 0755);
    writeFile(dir / "srv/saves/world.zip", "world");
    // The real tar, noting its archive path and its end.
    const std::optional<std::string> tar = hw::lookPath("tar");
    ASSERT_TRUE(tar);
    standInTar(dir,
               "printf %s \"$out\" > archive\n" + *tar + " \"$@\"\ns=$?\n: > tar-ended\nexit $s\n");
    underEveryName(dir, [](const std::string& name) { writeFile(name, "older"); });
    hwtest::Started tool =
        hwtest::startIn(dir.path, "strace",
                        {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,renameat", "-e",
                         std::string("inject=") + c.inject, HOSTWRIGHT_BIN, "backup", "saves"},
                        {recordersFirst(dir), "TZ=UTC", hwtest::leaksUnchecked()});
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "tar-ended"); })) << c.what;
    usleep(1000000);
    kill(-tool.pid, SIGKILL);
    hwtest::finish(tool, hwtest::ItsGroup::Killed);
    const std::string archive = dir / recordedArchive(dir);
    if (c.renamed) {
      EXPECT_EQ(hwtest::outputOf("gzip -t '" + archive + "' && echo whole"), "whole\n") << c.what;
    } else {
      EXPECT_EQ(hwtest::readText(archive), "older") << c.what;
      EXPECT_NE(hiddenIn(dir / "out"), "") << c.what << ": nothing was left hidden";
    }
    hwtest::ToolRun next = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir), "TZ=UTC"});
    EXPECT_EQ(next.status, 0) << c.what << ": " << next.out;
    EXPECT_EQ(hiddenIn(dir / "out"), "") << c.what;
  }
}

// A Ctrl-C, a Ctrl-\\ or a hangup (SIGINT, SIGQUIT or SIGHUP to the whole
// group) while the new archive is synced: the work is finished first,
// nothing is left hidden, and then the tool ends by that signal.
TEST(BackupTool, GroupSignalDuringTheSync) {
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  // SIGQUIT dumps core: none is written.
  struct rlimit core {};
  getrlimit(RLIMIT_CORE, &core);
  const struct rlimit noCore = {0, core.rlim_max};
  setrlimit(RLIMIT_CORE, &noCore);
  for (int sig : {SIGINT, SIGQUIT, SIGHUP}) {
    TempDir dir;
    standInTar(dir, "printf %s \"$out\" > archive\nprintf whole\n: > tar-ended\n");
    underEveryName(dir, [](const std::string& name) { writeFile(name, "older"); });
    // Each fsync takes a second and a half.
    hwtest::Started tool =
        hwtest::startIn(dir.path, "strace",
                        {"-f", "-qq", "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=1500000",
                         "-o", dir / "trace", HOSTWRIGHT_BIN, "backup", "saves"},
                        {recordersFirst(dir), "TZ=UTC", hwtest::leaksUnchecked()});
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "tar-ended"); })) << sig;
    usleep(500000);
    kill(-tool.pid, sig);
    hwtest::ToolRun run = hwtest::finish(tool);
    EXPECT_EQ(run.status, 128 + sig) << sig << ": " << run.out << run.err;
    EXPECT_EQ(run.out, "Backing up saves\n") << sig;
    EXPECT_EQ(hiddenIn(dir / "out"), "") << sig;
    EXPECT_EQ(hwtest::readText(dir / recordedArchive(dir)), "whole") << sig;
    EXPECT_EQ(hwtest::outputOf("grep -cE '^[0-9]+ +fsync[(]' '" + dir / "trace" + "'"), "2\n")
        << sig;
  }
  setrlimit(RLIMIT_CORE, &core);
}

// A held signal that comes at the last look for one before tar starts
// (strace raises it as the tool enters that call), or just after it (as the
// tool enters the next call, which makes the pipe for tar's keeper). At the
// look, tar never starts and the report says why; after it, the backup is
// written. Either way the tool then ends by that signal, unless the caller
// ignored or blocked it: then it counts for nothing.
TEST(BackupTool, HeldSignalJustBeforeTar) {
  struct Case {
    const char* what;
    const char* call;
    const char* signal;
    const char* setup; // perl's, before it runs the tool
    const char* out;
    int status;
    bool written;
  };
  const char* const failed = "Backing up saves\nBackup Failed: signal: interrupt\n";
  const char* const fine = "Backing up saves\n";
  const char* const blockInt = "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGINT)) or die";
  const Case cases[] = {
      {"SIGINT at the look", "rt_sigpending", "INT", "1", failed, 128 + SIGINT, false},
      {"SIGINT just after the look", "pipe2", "INT", "1", fine, 128 + SIGINT, true},
      {"SIGQUIT just after the look", "pipe2", "QUIT", "1", fine, 128 + SIGQUIT, true},
      {"SIGQUIT at the look", "rt_sigpending", "QUIT", "1",
       "Backing up saves\nBackup Failed: signal: quit\n", 128 + SIGQUIT, false},
      {"SIGHUP at the look", "rt_sigpending", "HUP", "1",
       "Backing up saves\nBackup Failed: signal: hangup\n", 128 + SIGHUP, false},
      {"SIGHUP at the look, ignored by the caller", "rt_sigpending", "HUP", "$SIG{HUP} = 'IGNORE'",
       fine, 0, true},
      {"SIGINT at the look, blocked by the caller", "rt_sigpending", "INT", blockInt, fine, 0,
       true},
  };
  struct rlimit core {};
  getrlimit(RLIMIT_CORE, &core);
  const struct rlimit noCore = {0, core.rlim_max};
  setrlimit(RLIMIT_CORE, &noCore);
  for (const Case& c : cases) {
    TempDir dir;
    standInTar(dir, "printf whole\n");
    hwtest::OpenWatch exec(dir / "bin/tar");
    // Without -f, only perl and the tool it becomes are traced.
    hwtest::ToolRun run =
        hwtest::runIn(dir.path, "strace",
                      {"-qq", "-o", "/dev/null", "-e", std::string("trace=") + c.call, "-e",
                       std::string("inject=") + c.call + ":signal=" + c.signal + ":when=1", "perl",
                       "-e", std::string("use POSIX; ") + c.setup + "; exec @ARGV or die",
                       HOSTWRIGHT_BIN, "backup", "saves"},
                      {recordersFirst(dir), hwtest::leaksUnchecked()});
    EXPECT_EQ(run.out, c.out) << c.what << ": " << run.err;
    EXPECT_EQ(run.status, c.status) << c.what;
    // Ended by the signal itself, as its default would, not by an exit.
    EXPECT_EQ(run.signalled, c.status > 128) << c.what;
    EXPECT_EQ(exec.opened(), c.written) << c.what;
    EXPECT_EQ(hwtest::outputOf("ls '" + dir / "out" + "' | grep -c '^SaveBackup'"),
              c.written ? "1\n" : "0\n")
        << c.what;
    EXPECT_EQ(hiddenIn(dir / "out"), "") << c.what;
  }
  setrlimit(RLIMIT_CORE, &core);
}

// A SIGINT or SIGTERM that the caller blocked, and that waits when the tool
// starts, is the caller's: it never counts as having come. The backup is
// written, and the tool's hold adds to the caller's mask, never replacing
// it.
TEST(BackupTool, PendingBlockedSignalNotCounted) {
  for (const char* sig : {"INT", "TERM"}) {
    TempDir dir;
    // Long enough that a signal let through reaches it.
    standInTar(dir, "sleep 0.3\nprintf whole\n");
    hwtest::ToolRun run =
        hwtest::runWithPerl(dir,
                            std::string("sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIG") + sig +
                                ")) or die; kill " + sig + " => $$",
                            {"backup", "saves"}, {recordersFirst(dir)});
    EXPECT_EQ(run.status, 0) << sig << ": " << run.out << run.err;
    EXPECT_EQ(run.out, "Backing up saves\n") << sig;
    EXPECT_EQ(hwtest::outputOf("ls '" + dir / "out" + "' | grep -c '^SaveBackup'"), "1\n") << sig;
  }
}

// A Ctrl-C while tar runs: tar gets it and fails, the earlier archive is
// back, the failure is reported, and then the tool ends by that SIGINT too.
TEST(BackupTool, InterruptWhileTarRuns) {
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  TempDir dir;
  standInTar(dir, "printf %s \"$out\" > archive\nprintf partial\n: > tar-started\nsleep 30\n");
  underEveryName(dir, [](const std::string& name) { writeFile(name, "older"); });
  hwtest::Started tool =
      hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir), "TZ=UTC"});
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "tar-started"); }));
  kill(-tool.pid, SIGINT);
  hwtest::ToolRun run = hwtest::finish(tool, hwtest::ItsGroup::Killed);
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: signal: interrupt\n");
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_TRUE(run.signalled);
  EXPECT_EQ(hwtest::readText(dir / recordedArchive(dir)), "older");
  EXPECT_EQ(hiddenIn(dir / "out"), "");
}

// tar writes into a file that the tool made in the folder it locked, never
// by a name: a folder swapped for a link while tar runs changes nothing of
// where the archive goes, and nothing is left elsewhere.
TEST(BackupTool, FolderSwappedForALink) {
  struct Case {
    const char* name;
    const char* tar;
    const char* failure; // nullptr: the archive is in the locked folder
  };
  const Case cases[] = {
      {"tar succeeds", "printf whole\n", nullptr},
      {"tar fails", "printf partial\nexit 2\n", "exit status 2"},
  };
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  for (const Case& c : cases) {
    TempDir dir;
    standInTar(dir, std::string("printf %s \"$out\" > archive\n"
                                "mv out moved && mkdir elsewhere && ln -s elsewhere out\n") +
                        c.tar);
    hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir), "TZ=UTC"});
    const std::string archive = recordedArchive(dir);
    const std::string name = archive.substr(archive.rfind('/') + 1);
    EXPECT_EQ(run.out,
              std::string("Backing up saves\n") +
                  (c.failure != nullptr ? std::string("Backup Failed: ") + c.failure + "\n" : ""))
        << c.name;
    EXPECT_EQ(run.status, c.failure != nullptr ? 1 : 0) << c.name;
    EXPECT_EQ(hwtest::outputOf("ls -A '" + dir / "moved" + "'"),
              c.failure != nullptr ? "" : name + "\n")
        << c.name;
    if (c.failure == nullptr) {
      EXPECT_EQ(hwtest::readText(dir / ("moved/" + name)), "whole") << c.name;
    }
    EXPECT_EQ(hwtest::outputOf("ls -A '" + dir / "elsewhere" + "'"), "") << c.name;
  }
}

// The stand-in tars act on what their output names only inside their test's
// folder: handed a file outside it (as /dev/null would be, were the tool's
// output set up wrong), the destructive stand-ins refuse, and the file stays.
TEST(BackupTool, StandInTarsStayInTheirFolder) {
  const char* const bodies[] = {"rm -f \"$out\"; mknod \"$out\" b 7 0\n",
                                "rm -f \"$out\"; ln -s ../target \"$out\"\n"};
  for (const char* body : bodies) {
    TempDir dir;
    TempDir elsewhere;
    standInTar(dir, body);
    writeFile(elsewhere / "victim", "untouched");
    const std::string command = "cd '" + elsewhere.path + "' && '" + dir / "bin/tar" + "' >'" +
                                elsewhere / "victim" + "' 2>/dev/null; echo $?";
    // The victim is opened for output by the shell, so it starts empty;
    // what matters is that it is still a regular file of its own.
    EXPECT_EQ(hwtest::outputOf(command), "99\n") << body;
    struct stat st {};
    EXPECT_EQ(lstat((elsewhere / "victim").c_str(), &st), 0) << body;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << body;
    // The output the bug would hand it: the machine's /dev/null.
    EXPECT_EQ(hwtest::outputOf("'" + dir / "bin/tar" + "' >/dev/null 2>&1; echo $?"), "99\n")
        << body;
    EXPECT_EQ(lstat("/dev/null", &st), 0) << body;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << body;
    // A device that stands in the test's own folder is refused as well.
    if (geteuid() == 0) {
      ASSERT_EQ(mknod((dir / "dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      EXPECT_EQ(
          hwtest::outputOf("'" + dir / "bin/tar" + "' >'" + dir / "dev" + "' 2>/dev/null; echo $?"),
          "99\n")
          << body;
      EXPECT_EQ(lstat((dir / "dev").c_str(), &st), 0) << body;
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << body;
    }
  }
}

// A backupDir with a colon is a local folder, never a host to reach.
TEST(BackupTool, ColonInTheFolderIsLocal) {
  TempDir dir;
  mkdir((dir / "srv").c_str(), 0755);
  mkdir((dir / "srv/saves").c_str(), 0755);
  writeFile(dir / "srv/saves/world.zip", "world");
  mkdir((dir / "x:y").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  serverFolder: srv\n  backupDir: x:y\n");
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"});
  EXPECT_EQ(run.out, "Backing up saves\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(hwtest::outputOf("cd '" + dir / "x:y" + "' && cat SaveBackup.*.tgz | tar -tzf -"),
            "srv/saves/\nsrv/saves/world.zip\n");
}

// A sparse file is archived as its data and holes: a terabyte that takes no
// room costs what its data costs, and comes back sparse.
TEST(BackupTool, SparseFileStaysSparse) {
  TempDir dir;
  mkdir((dir / "srv").c_str(), 0755);
  mkdir((dir / "srv/saves").c_str(), 0755);
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "srv/saves/x.zip", "data");
  if (truncate((dir / "srv/saves/x.zip").c_str(), off_t{1} << 40) != 0) {
    GTEST_SKIP() << "no file of a terabyte here";
  }
  writeFile(dir / "config.yml", "server:\n  serverFolder: srv\n  backupDir: out\n");
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"});
  EXPECT_EQ(run.out, "Backing up saves\n");
  mkdir((dir / "back").c_str(), 0755);
  EXPECT_EQ(hwtest::outputOf("cd '" + dir / "back" +
                             "' && tar -xzf ../out/SaveBackup.*.tgz && "
                             "stat -c '%s %b' srv/saves/x.zip | awk '{ print $1, ($2 < 100) }'"),
            "1099511627776 1\n");
  EXPECT_LT(std::filesystem::file_size(
                hwtest::outputOf("ls -d '" + dir / "out" + "'/SaveBackup.*.tgz | tr -d '\\n'")),
            1U << 20);
}

// As root, a backup folder that another user can change, itself or through
// a folder or link on the way, is refused as root's config.yml is: the
// line names what is wrong, tar never runs and nothing is written there.
TEST(BackupTool, RootRefusesAFolderOthersCanChange) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give folders to another user";
  }
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> plant;
    const char* backupDir;
    std::string why; // DIR stands for the test's folder
  };
  const Case cases[] = {
      {"the account's own folder",
       [](const TempDir& d) { ASSERT_EQ(chown((d / "out").c_str(), 65534, 65534), 0); }, "out",
       "in DIR/out, owned by another user"},
      {"root's folder that anyone may write",
       [](const TempDir& d) { chmod((d / "out").c_str(), 0777); }, "out",
       "in DIR/out, writable by another user"},
      {"inside the account's folder",
       [](const TempDir& d) {
         mkdir((d / "game").c_str(), 0755);
         mkdir((d / "game/backups").c_str(), 0700);
         ASSERT_EQ(chown((d / "game").c_str(), 65534, 65534), 0);
       },
       "game/backups", "in DIR/game, owned by another user"},
      {"through the account's link",
       [](const TempDir& d) {
         ASSERT_EQ(symlink("out", (d / "via").c_str()), 0);
         ASSERT_EQ(lchown((d / "via").c_str(), 65534, 65534), 0);
       },
       "via", "through DIR/via, a link owned by another user"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    hwtest::tarRecorder(dir);
    intoOut(dir);
    c.plant(dir);
    writeFile(dir / "config.yml",
              std::string("server:\n  serverFolder: srv\n  backupDir: ") + c.backupDir + "\n");
    hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
    std::string why = c.why;
    why.replace(why.find("DIR"), 3, dir.path);
    EXPECT_EQ(run.out, std::string("Backing up saves\nBackup Failed: open ") + c.backupDir + ": " +
                           why + "\n")
        << c.what;
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_TRUE(recorded(dir, "tar").empty()) << c.what;
    EXPECT_EQ(hwtest::outputOf("ls -A '" + dir / "out" + "'"), "") << c.what;
  }
}

// In a folder that another hand may write, that hand watches for the
// tool's last open of its partial file and renames its own file over it,
// just before the rename into place: the tool never reports success for a
// name that shows anything but the archive it wrote, and removes nothing
// that it did not make.
TEST(BackupTool, PublishesOnlyWhatItWrote) {
  int failed = 0;
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    standInTar(dir, "printf written\n");
    std::atomic<bool> done{false};
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "out").c_str(), IN_OPEN), 0);
    std::thread attacker([&] {
      std::map<std::string, int> opens;
      alignas(inotify_event) char events[4096];
      while (!done) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
          continue;
        }
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(events + at);
          const std::string name = e->len > 0 ? e->name : "";
          // Its creation, then the tool's open to sync it.
          if (hw::isPartial(name) && ++opens[name] == 2) {
            writeFile(dir / "planted", "planted");
            static_cast<void>(rename((dir / "planted").c_str(), (dir / ("out/" + name)).c_str()));
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    });
    hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
    done = true;
    attacker.join();
    close(watch);
    const std::string shown =
        hwtest::outputOf("cat '" + dir.path + "'/out/SaveBackup.* 2>/dev/null");
    const std::string planted =
        hwtest::outputOf("cat '" + dir.path + "'/out/.*.partial 2>/dev/null");
    if (run.status == 0) {
      EXPECT_EQ(run.out, "Backing up saves\n") << round;
      EXPECT_EQ(shown, "written") << round;
    } else {
      ++failed;
      EXPECT_TRUE(run.out.find("Backup Failed: ") != std::string::npos) << run.out;
      // The planted file is left where the other hand put it.
      EXPECT_EQ(shown + planted, "planted") << round << run.out;
    }
  }
  // The other hand got in at least once.
  EXPECT_GT(failed, 0);
}

// tar starts with an empty mask, SIGPIPE at its default (the tool ignores
// it), and its standard input /dev/null, read-only.
TEST(BackupTool, WhatTarInherits) {
  TempDir dir;
  standInTar(dir, "grep ^flags /proc/$$/fdinfo/0 > fd0.txt\n"
                  "grep ^Sig /proc/$$/status > status.txt\nprintf whole\n");
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string status = hwtest::readText(dir / "status.txt");
  const auto mask = [&](const std::string& name) {
    const size_t at = status.find(name + ":\t");
    return at == std::string::npos
               ? ~0ULL
               : std::strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk"), 0U) << status;
  EXPECT_EQ(mask("SigIgn") & (1ULL << (SIGPIPE - 1)), 0U) << status;
  const std::string flags = hwtest::readText(dir / "fd0.txt");
  ASSERT_EQ(flags.rfind("flags:\t", 0), 0U) << flags;
  EXPECT_EQ(std::strtoul(flags.c_str() + 7, nullptr, 8) & O_ACCMODE,
            static_cast<unsigned long>(O_RDONLY))
      << flags;
}

namespace {

// Whether another process holds the backup folder's lock now.
bool lockHeld(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (fd >= 0) {
    close(fd);
  }
  return held;
}

} // namespace

// The tool killed outright mid-tar: the process that waits for tar holds
// the folder's lock until tar ends, so no other backup writes beside it.
// And that one killed too: tar ends with it, even where the caller left
// SIGTERM ignored (its parent's death is SIGKILL to it).
TEST(BackupTool, KilledMidTar) {
  for (bool keeperToo : {false, true}) {
    TempDir dir;
    standInTar(dir, "echo $$ > tar.pid\nsleep 2\nprintf whole\n");
    const auto within = [](double seconds, const std::function<bool()>& condition) {
      for (int i = 0; i < seconds * 20; ++i) {
        if (condition()) {
          return true;
        }
        usleep(50000);
      }
      return condition();
    };
    hwtest::Started tool = hwtest::startWithPerl(dir, "$SIG{TERM} = 'IGNORE'", {"backup", "saves"},
                                                 {recordersFirst(dir)});
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "tar.pid"); }));
    const pid_t tar = static_cast<pid_t>(std::atoi(hwtest::readText(dir / "tar.pid").c_str()));
    const std::vector<pid_t> keeper = hwtest::childrenOf(tool.pid);
    ASSERT_EQ(keeper.size(), 1U);
    kill(tool.pid, SIGKILL);
    if (keeperToo) {
      kill(keeper[0], SIGKILL);
      // At once, long before tar would have ended by itself.
      // At once, long before tar would have ended by itself.
      EXPECT_TRUE(within(1, [&] { return hwtest::gone(tar); })) << "tar outlived its parent";
      kill(tar, SIGKILL);
    } else {
      usleep(300000);
      EXPECT_TRUE(lockHeld(dir / "out")) << "the lock went with the tool";
      EXPECT_TRUE(hwtest::eventually([&] { return !lockHeld(dir / "out"); }));
    }
    hwtest::finish(tool, hwtest::ItsGroup::Killed);
  }
}

// A SIGTERM noted before tar starts (as the tool looks for a held signal)
// reaches tar once: the tool passes it to the process that waits for tar,
// which passes it to tar as soon as tar runs; nothing passes it again, and
// that process, forked when it was noted, has not noted it too.
TEST(BackupTool, NotedTermPassedOnOnce) {
  for (int i = 0; i < 3; ++i) {
    TempDir dir;
    standInTar(dir, "sleep 0.5\nprintf whole\n");
    hwtest::ToolRun run = hwtest::runIn(
        dir.path, "strace",
        {"-f", "-qq", "-o", dir / "trace", "-e", "trace=kill,rt_sigpending", "-e",
         "inject=rt_sigpending:signal=TERM:when=1", HOSTWRIGHT_BIN, "backup", "saves"},
        {recordersFirst(dir), hwtest::leaksUnchecked()});
    EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: signal: terminated\n") << run.err;
    const std::string trace = hwtest::readText(dir / "trace");
    EXPECT_EQ(hwtest::outputOf("grep -c 'kill(.*SIGTERM' '" + dir / "trace" + "'"), "2\n") << trace;
    // The first from the tool, the one that looked.
    const std::string tool = trace.substr(0, trace.find(' '));
    EXPECT_EQ(
        hwtest::outputOf("grep -m 1 'kill(.*SIGTERM' '" + dir / "trace" + "' | cut -d ' ' -f 1"),
        tool + "\n")
        << trace;
  }
}

// Something of another kind at the run's own hidden name (its process id's,
// the next seconds' stamps): a FIFO is removed, never opened, and the backup
// is made; a folder cannot be, the run says so, and tar never runs.
TEST(BackupTool, SomethingAtTheRunsOwnHiddenName) {
  hwtest::EnvGuard env({"TZ"});
  setenv("TZ", "UTC", 1);
  struct Case {
    const char* make; // perl's, for each name
    const char* out;  // a pattern
    int status;
  };
  const Case cases[] = {
      {"POSIX::mkfifo($n, 0600)", "Backing up saves\n", 0},
      {"mkdir $n",
       "Backing up saves\nBackup Failed: remove "
       "out/\\.SaveBackup\\.[-0-9T:]+Z\\.tgz\\.[0-9]+\\.partial: "
       "is a directory\n",
       1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    standInTar(dir, "printf whole\n");
    hwtest::OpenWatch exec(dir / "bin/tar");
    const std::string setup =
        std::string(
            "for my $s (0..4) { my $n = POSIX::strftime('out/.SaveBackup.%Y-%m-%dT%H:%M:%SZ', "
            "gmtime(time + $s)) . \".tgz.$$.partial\"; ") +
        c.make + " or die }";
    hwtest::ToolRun run =
        hwtest::runWithPerl(dir, setup, {"backup", "saves"}, {recordersFirst(dir), "TZ=UTC"});
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out)))
        << c.make << ": " << run.out << run.err;
    EXPECT_EQ(run.status, c.status) << c.make;
    EXPECT_EQ(exec.opened(), c.status == 0) << c.make;
  }
}

// The process that waits for tar killed in its grace, after it told the
// tool of what tar left (here one that closed every descriptor it had, so
// that only its process id and start time name it): the tool ends that
// very process and ends soon, with the killing for its outcome.
TEST(BackupTool, KeeperKilledInItsGrace) {
  TempDir dir;
  standInTar(dir, "printf whole\n"
                  "perl -e 'use POSIX; POSIX::close($_) for 0..1023; "
                  "open(my $f, \">\", \"stray.pid\") or die; print $f $$; close $f; sleep 600' &\n"
                  "while [ ! -s stray.pid ]; do sleep 0.01; done\n"
                  ": > tar-ended\n");
  hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "tar-ended"); }));
  const pid_t stray = static_cast<pid_t>(std::atoi(hwtest::readText(dir / "stray.pid").c_str()));
  const std::vector<pid_t> keeper = hwtest::childrenOf(tool.pid);
  ASSERT_EQ(keeper.size(), 1U);
  // Once the stray is the keeper's (tar has ended), and a moment for the
  // keeper to see and tell of it; well within its grace.
  ASSERT_TRUE(hwtest::eventually([&] {
    const std::vector<pid_t> kids = hwtest::childrenOf(keeper[0]);
    return std::find(kids.begin(), kids.end(), stray) != kids.end();
  }));
  usleep(300000);
  const auto killed = std::chrono::steady_clock::now();
  kill(keeper[0], SIGKILL);
  hwtest::ToolRun run = hwtest::finish(tool);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: signal: killed\n");
  EXPECT_LT(seconds, 2.5);
  // Killed: gone, once its killing has taken effect.
  const bool ended = hwtest::eventually([&] { return hwtest::gone(stray); });
  EXPECT_TRUE(ended);
  if (!ended) {
    kill(stray, SIGKILL);
  }
}

// The tool and the process that waits for tar killed as tar is being
// started, before tar has been told to die with its parent (strace holds
// that call up for a second): with no one left to end it, tar sees that
// its parent is gone, and never runs.
TEST(BackupTool, KeeperDiesAsTarStarts) {
  TempDir dir;
  standInTar(dir, "echo ran >> ran\nprintf whole\n");
  hwtest::Started traced = hwtest::startIn(dir.path, "strace",
                                           {"-f", "-qq", "-o", "/dev/null", "-e", "trace=prctl",
                                            "-e", "inject=prctl:delay_enter=1000000:when=1",
                                            HOSTWRIGHT_BIN, "backup", "saves"},
                                           {recordersFirst(dir), hwtest::leaksUnchecked()});
  // strace's child, the tool; the tool's, the keeper; the keeper's, tar to be.
  pid_t tool = 0;
  pid_t keeper = 0;
  ASSERT_TRUE(hwtest::eventually([&] {
    const std::vector<pid_t> tools = hwtest::childrenOf(traced.pid);
    tool = tools.size() == 1 ? tools[0] : 0;
    const std::vector<pid_t> keepers = tool > 0 ? hwtest::childrenOf(tool) : std::vector<pid_t>{};
    keeper = keepers.size() == 1 ? keepers[0] : 0;
    return keeper > 0 && hwtest::childrenOf(keeper).size() == 1;
  }));
  usleep(200000);
  kill(tool, SIGKILL);
  kill(keeper, SIGKILL);
  // strace ends once all it traces, tar to be among them, has ended.
  hwtest::finish(traced, hwtest::ItsGroup::Killed);
  EXPECT_FALSE(hwtest::exists(dir / "ran"));
}

// A folder that cannot be locked (strace fails the lock as NFS without its
// lock service would): the backup is made, and no sweep runs, since another
// run's hidden file may be one that it is still writing.
TEST(BackupTool, NoSweepWithoutTheLock) {
  TempDir dir;
  standInTar(dir, "printf whole\n");
  const std::string other = ".SaveBackup.2000-01-01T00:00:00Z.tgz.5.partial";
  writeFile(dir / ("out/" + other), "another run's");
  hwtest::ToolRun run =
      hwtest::runIn(dir.path, "strace",
                    {"-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                     "inject=flock:error=ENOLCK", HOSTWRIGHT_BIN, "backup", "saves"},
                    {recordersFirst(dir), hwtest::leaksUnchecked()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(hiddenIn(dir / "out"), other + "\n");
  EXPECT_EQ(hwtest::outputOf("ls '" + dir / "out" + "' | grep -c '^SaveBackup'"), "1\n");
}

// What tar leaves can make a report far longer than a pipe holds (2,500
// processes, each told of as it is seen and named at the end): the tool
// reads it as it comes, so the run ends, and names every one.
TEST(BackupTool, ReportLongerThanAPipe) {
  TempDir dir;
  standInTar(dir, "printf whole\n"
                  "i=0; while [ $i -lt 2500 ]; do sleep 60 </dev/null >/dev/null 2>&1 & "
                  "i=$((i + 1)); done\n");
  hwtest::Started tool = hwtest::startTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  const bool ended = hwtest::eventually([&] { return hwtest::ended(tool); }) ||
                     hwtest::eventually([&] { return hwtest::ended(tool); }) ||
                     hwtest::eventually([&] { return hwtest::ended(tool); });
  if (!ended) {
    kill(tool.pid, SIGKILL);
  }
  hwtest::ToolRun run = hwtest::finish(tool);
  EXPECT_TRUE(ended) << "the run hung";
  const std::string out = run.out;
  size_t named = 0;
  for (size_t at = out.find("sleep (pid "); at != std::string::npos;
       at = out.find("sleep (pid ", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 2500U) << out.substr(0, 200);
  EXPECT_EQ(run.status, 1);
}

// The keeper ends well but its report never arrives (strace fails each
// process's second write: the keeper's is its report's end): an end with
// no report is never taken for a backup made. The run fails with
// "wait: input/output error" (that line's own write fails too, which the
// trace shows), and no archive is published.
TEST(BackupTool, EndWithoutAReport) {
  TempDir dir;
  standInTar(dir, "exec true\n");
  hwtest::ToolRun run =
      hwtest::runIn(dir.path, "strace",
                    {"-f", "-qq", "-s", "100", "-o", dir / "trace", "-e", "trace=write", "-e",
                     "inject=write:error=EIO:when=2", HOSTWRIGHT_BIN, "backup", "saves"},
                    {recordersFirst(dir), hwtest::leaksUnchecked()});
  EXPECT_EQ(run.status, 1);
  const std::string trace = hwtest::readText(dir / "trace");
  EXPECT_EQ(hwtest::outputOf("grep -c '\"E0:0:0:0.*= -1 EIO' '" + dir / "trace" + "'"), "1\n")
      << trace;
  EXPECT_NE(trace.find("\"Backup Failed: wait: input/output error\\n\""), std::string::npos)
      << trace;
  EXPECT_EQ(hwtest::outputOf("ls -A '" + dir / "out" + "'"), "");
}

// The stand-in tar refuses, before it does anything, an output or a working
// folder outside its test's folder, whatever a bug in the tool hands it:
// here both are in another test's folder, so that even a guard that failed
// would harm nothing but that.
TEST(BackupTool, StandInTarStaysInItsFolder) {
  TempDir dir;
  TempDir elsewhere;
  standInTar(dir, "rm -f \"$out\"; ln -s ../target \"$out\"; : > made\n");
  writeFile(elsewhere / "output", "kept");
  const std::string tar = "'" + dir / "bin/tar" + "'";
  const std::string out = "'" + elsewhere / "output" + "'";
  struct Case {
    const char* what;
    std::string command;
  };
  const Case cases[] = {
      {"an output elsewhere", "cd '" + dir.path + "' && " + tar + " >>" + out},
      {"a working folder elsewhere",
       "cd '" + elsewhere.path + "' && " + tar + " >>'" + dir / "out/x.partial" + "'"},
  };
  writeFile(dir / "out/x.partial", "");
  for (const Case& c : cases) {
    EXPECT_EQ(hwtest::outputOf(c.command + " 2>/dev/null; echo $?"), "99\n") << c.what;
    EXPECT_EQ(hwtest::readText(elsewhere / "output"), "kept") << c.what;
    EXPECT_FALSE(hwtest::exists(elsewhere / "made")) << c.what;
    EXPECT_FALSE(hwtest::exists(dir / "made")) << c.what;
  }
}
