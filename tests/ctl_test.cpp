/*
 * Runs the built hostwrightctl as a child process, and calls some of its functions directly, to
 * pin what an operator sees: exit statuses, exact messages and the files that remain. Status 2
 * answers words it does not take, 3 a user other than root, and 1 work that fails. Tests that act
 * on a server start from the small tree that layOut makes in a temporary folder, reach it through
 * HOSTWRIGHT_ETC and then look at what is left in the backup folder. Rules about words, sizes and
 * leading bytes are tested by calling the function itself, without any files.
 */
#include "ctl.h"
#include "ctl_game.h"
#include "ctl_new.h"
#include "ctl_prune.h"
#include "ctl_space.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "tool.h"

using hwtest::runIn;
using hwtest::runTool;
using hwtest::TempDir;
using hwtest::writeFile;

namespace {

// Pointing HOSTWRIGHT_ETC below dir makes the command read the test's config.yml; the other
// folders it works on follow from the paths written in there.
hwtest::ToolRun runCtl(const TempDir& dir, const std::vector<std::string>& words) {
  return runIn(dir.path, HOSTWRIGHTCTL_BIN, words, {"HOSTWRIGHT_ETC=" + dir / "etc"});
}

// A server "srv" as the package lays one out, below dir: its config.yml in
// etc/srv, its folder opt/srv with the world, its backups in backups.
void layOut(const TempDir& dir) {
  // Parents come before their children because mkdir makes one level at a time. Its results are
  // not checked, so a wrong order would show only later, as files that cannot be written.
  for (const char* folder : {"etc", "etc/srv", "opt", "opt/srv", "opt/srv/saves", "backups"}) {
    mkdir((dir / folder).c_str(), 0755);
  }
  writeFile(dir / "opt/srv/saves/world.zip", "the world");
  // The world lies inside serverFolder, as a full and a saves backup both expect to find it. Mode
  // 0640 matters too: a config.yml that others may write is refused.
  writeFile(dir / "etc/srv/config.yml",
            "server:\n  serverFolder: " + dir / "opt/srv" + "\n  worldFile: " +
                dir / "opt/srv/saves/world.zip" + "\n  backupDir: " + dir / "backups" + "\n",
            0640);
}

// Lists the names in folder that match a shell pattern, one per line with a newline after each, or
// nothing when none match. The pattern stays outside the quotes so that the shell expands it, and
// -d prints a matching folder's own name instead of its contents.
std::string only(const std::string& folder, const std::string& pattern) {
  return hwtest::outputOf("cd '" + folder + "' && ls -d " + pattern + " 2>/dev/null");
}

} // namespace

// The words it takes, and its statuses for those it does not.
TEST(CtlWords, StatusesAndMessages) {
  // The folder stays empty: no server exists in it, so a refusal of the words has to come before
  // any look at the server's files.
  TempDir dir;
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  };
  const std::string see = " (see hostwrightctl help)\n";
  const std::string restoreWords =
      "hostwrightctl: restore takes a server's name, an archive's name in its backupDir or "
      "latest, or --from-offsite and a snapshot or latest; and --full" +
      see;
  const std::string migrateWords = "hostwrightctl: migrate takes a server's name, and --user "
                                   "USER to give it a user of its own" +
                                   see;
  // Every case but --version is refused with status 2, nothing on stdout and one line on stderr.
  // The test does not ask for root, so these refusals must also come before the check for it.
  // Values sit just past the limits: 0 and 3601 seconds for a range of 1 to 3600, 63 digits for a
  // hash of 64. A sign is refused as well, as in +5, though the number itself is in range.
  const Case cases[] = {
      {{"--version"}, 0, "hostwrightctl " HOSTWRIGHT_VERSION "\n", ""},
      {{}, 2, "", "hostwrightctl: no command" + see},
      {{"frobnicate"}, 2, "", "hostwrightctl: no command frobnicate" + see},
      {{"verify"}, 2, "", "hostwrightctl: verify takes a server's name and saves or full" + see},
      {{"verify", "srv", "weekly"},
       2,
       "",
       "hostwrightctl: verify takes a server's name and saves or full" + see},
      {{"verify", "Srv", "saves"}, 2, "", "hostwrightctl: not a server's name: Srv" + see},
      {{"verify", "-srv", "saves"}, 2, "", "hostwrightctl: not a server's name: -srv" + see},
      {{"verify", "../srv", "saves"}, 2, "", "hostwrightctl: not a server's name: ../srv" + see},
      {{"help", "nothing"}, 2, "", "hostwrightctl: no command nothing" + see},
      {{"space", "srv"},
       2,
       "",
       "hostwrightctl: space takes a server's name and saves or full" + see},
      {{"status"}, 2, "", "hostwrightctl: status takes a server's name" + see},
      {{"status", "srv", "--yaml"},
       2,
       "",
       "hostwrightctl: status takes a server's name and --json at most" + see},
      {{"list", "srv"}, 2, "", "hostwrightctl: list takes --json at most" + see},
      {{"stop", "srv", "--warn"},
       2,
       "",
       "hostwrightctl: stop takes a server's name and --warn SECONDS (1 to 3600) at most" + see},
      {{"stop", "srv", "--warn", "0"},
       2,
       "",
       "hostwrightctl: stop takes a server's name and --warn SECONDS (1 to 3600) at most" + see},
      {{"restart", "srv", "--warn", "3601"},
       2,
       "",
       "hostwrightctl: restart takes a server's name and --warn SECONDS (1 to 3600) at most" + see},
      {{"restart", "srv", "--warn", "+5"},
       2,
       "",
       "hostwrightctl: restart takes a server's name and --warn SECONDS (1 to 3600) at most" + see},
      {{"start", "srv", "now"}, 2, "", "hostwrightctl: start takes a server's name alone" + see},
      {{"console", "srv"},
       2,
       "",
       "hostwrightctl: console takes a server's name and the line to type" + see},
      {{"console", "Srv", "hi"}, 2, "", "hostwrightctl: not a server's name: Srv" + see},
      {{"save", "srv", "now"},
       2,
       "",
       "hostwrightctl: save takes a server's name and --before-backup at most" + see},
      {{"backup", "srv", "weekly"},
       2,
       "",
       "hostwrightctl: backup takes a server's name and saves or full" + see},
      {{"log", "srv", "--follow"},
       2,
       "",
       "hostwrightctl: log takes a server's name and -f at most" + see},
      {{"freshness", "srv"}, 2, "", "hostwrightctl: freshness takes no words" + see},
      {{"offsite", "srv"},
       2,
       "",
       "hostwrightctl: offsite takes a server's name and --check, or --repository REPO "
       "[--forget-repository REPO]" +
           see},
      {{"offsite", "srv", "--repository", "r", "--forget", "f"},
       2,
       "",
       "hostwrightctl: offsite takes a server's name and --check, or --repository REPO "
       "[--forget-repository REPO]" +
           see},
      {{"restore", "srv", "../SaveBackup.2027-01-04T03:15:00Z.tgz"}, 2, "", restoreWords},
      {{"restore", "srv", "latest", "latest"}, 2, "", restoreWords},
      {{"restore", "srv", "--full", "--full"}, 2, "", restoreWords},
      {{"restore", "srv", "SaveBackup.tgz"}, 2, "", restoreWords},
      {{"update", "srv", "--game", "/g"},
       2,
       "",
       "hostwrightctl: update takes a server's name, --game ARCHIVE|URL, --sha256 HEX and "
       "--warn SECONDS" +
           see},
      {{"update", "srv", "--game", "/g", "--sha256", std::string(64, 'a'), "--warn", "0"},
       2,
       "",
       "hostwrightctl: update takes a server's name, --game ARCHIVE|URL, --sha256 HEX and "
       "--warn SECONDS" +
           see},
      {{"update", "srv", "--game", "/g", "--sha256", std::string(63, 'a')},
       2,
       "",
       "hostwrightctl: update takes a server's name, --game ARCHIVE|URL, --sha256 HEX and "
       "--warn SECONDS" +
           see},
      {{"restore", "srv", "--from-offsite", "SaveBackup.2027-01-04T03:15:00Z.tgz"},
       2,
       "",
       restoreWords},
      {{"restore", "srv", "--from-offsite", "abc"}, 2, "", restoreWords},
      {{"restore", "srv", "latest", "--from-offsite"}, 2, "", restoreWords},
      {{"restore", "srv", "--from-offsite", "--from-offsite"}, 2, "", restoreWords},
      {{"attach", "srv", "now"}, 2, "", "hostwrightctl: attach takes a server's name alone" + see},
      {{"migrate", "srv", "--user"}, 2, "", migrateWords},
      {{"migrate", "srv", "--user", "Root"}, 2, "", migrateWords},
      {{"migrate", "srv", "--group", "g"}, 2, "", migrateWords},
      {{"remove", "srv", "--all"},
       2,
       "",
       "hostwrightctl: remove takes a server's name and --purge at most" + see},
  };
  for (const Case& c : cases) {
    hwtest::ToolRun run = runCtl(dir, c.words);
    // The label falls back to (none) because the case without words has no first element to read.
    const std::string words = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(run.status, c.status) << words;
    EXPECT_EQ(run.out, c.out) << words;
    EXPECT_EQ(run.err, c.err) << words;
  }
  hwtest::ToolRun help = runCtl(dir, {"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  verify NAME saves|full\n"), std::string::npos) << help.out;
  hwtest::ToolRun one = runCtl(dir, {"help", "verify"});
  // Asking for rfind to be 0 tests that the text begins with the usage line, leaving the
  // explanation after it free to change.
  EXPECT_EQ(one.out.rfind("Usage: hostwrightctl verify NAME saves|full\n\n", 0), 0U) << one.out;
  // The name is checked directly here for what the cases above leave out: digits and an inner
  // hyphen are taken, an empty name is not.
  EXPECT_TRUE(hw::validName("a0-b"));
  EXPECT_FALSE(hw::validName(""));
}

// verify needs root: another user is told so, with its own status.
TEST(CtlWords, VerifyAsAnotherUser) {
  // Only root may switch to another user id, so without it the test could not start the command as
  // intended.
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run as another user";
  }
  TempDir dir;
  // The command runs with user and group 65534 and no supplementary groups, so nothing of root's
  // is left to it. The -- ends setpriv's own options. There is no server in the folder, so the
  // status shows that the user is checked before the server is looked up.
  hwtest::ToolRun run = runIn(dir.path, "setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                               HOSTWRIGHTCTL_BIN, "verify", "srv", "saves"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "hostwrightctl: verify runs as root\n");
  // The first element names its type because nested braces have none of their own; the loop takes
  // the list's type from it. Each command is complete, since wrong words would give 2 instead of
  // 3.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"stop", "srv"},
                                                {"console", "srv", "hi"},
                                                {"backup", "srv", "full"}}) {
    std::vector<std::string> as = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   HOSTWRIGHTCTL_BIN};
    as.insert(as.end(), words.begin(), words.end());
    hwtest::ToolRun other = runIn(dir.path, "setpriv", as);
    EXPECT_EQ(other.status, 3) << words[0];
    EXPECT_EQ(other.err, "hostwrightctl: " + words[0] + " runs as root\n");
  }
}

// A backup that holds no world is a failure, however tar wrote it: the game
// makes its saves folder a link, or moves its world away or makes it one,
// and the real backup succeeds; verify lists the archive, names what is
// wrong, sets the archive aside and fails. A whole one passes.
TEST(CtlVerify, ABackupThatHoldsNoWorld) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the package's commands run as root";
  }
  struct Case {
    const char* what;
    const char* kind;
    const char* plant; // shell lines in the server's folder
    std::string why;   // DIR stands for the test's folder; empty: it passes
  };
  // The plants keep the backup itself working while the archive ends up without the world. After
  // mv saves kept && ln -s kept saves, the path still leads to the world, but tar stores the link
  // and not what it points to. The lone colon is a shell command that does nothing, for the cases
  // that must pass.
  const Case cases[] = {
      {"a whole saves archive", "saves", ":", ""},
      {"a whole full archive", "full", ":", ""},
      {"saves a link to the world elsewhere", "saves", "mv saves kept && ln -s kept saves",
       "DIR/opt/srv/saves is a link"},
      {"saves a link, full", "full", "mv saves kept && ln -s kept saves",
       "DIR/opt/srv/saves is a link"},
      {"the world a link", "saves", "mv saves/world.zip kept && ln -s ../kept saves/world.zip",
       "the world DIR/opt/srv/saves/world.zip is a link"},
      {"the world moved away", "saves", "mv saves/world.zip kept",
       "the world DIR/opt/srv/saves/world.zip is not in it"},
  };
  for (const Case& c : cases) {
    // Each case gets its own tree, because the plant changes the server's folder and verify may
    // rename the archive.
    TempDir dir;
    layOut(dir);
    ASSERT_EQ(system(("cd '" + dir / "opt/srv" + "' && " + c.plant).c_str()), 0) << c.what;
    // The archive comes from the real backup tool, run in the folder that holds config.yml. It has
    // to succeed, or the case would test a failed backup instead of one that looks fine.
    hwtest::ToolRun backup = runTool(dir / "etc/srv", {"backup", c.kind});
    ASSERT_EQ(backup.status, 0) << c.what << backup.out;
    const std::string prefix = std::string(c.kind) == "full" ? "ServerBackup" : "SaveBackup";
    const std::string archive = only(dir / "backups", prefix + ".*.tgz");
    // Without this stop, an empty name would turn the path below into the backup folder itself.
    ASSERT_FALSE(archive.empty()) << c.what;
    // The listing ends in a newline, which is cut off here to get a usable path.
    const std::string path = dir / ("backups/" + archive.substr(0, archive.size() - 1));
    hwtest::ToolRun run = runCtl(dir, {"verify", "srv", c.kind});
    std::string why = c.why;
    // The temporary folder's name is known only at run time, so it replaces DIR now. One
    // replacement is enough, as no expected text holds DIR twice.
    if (size_t at = why.find("DIR"); at != std::string::npos) {
      why.replace(at, 3, dir.path);
    }
    // An empty reason marks a backup that must pass: both lines go to stdout, stderr stays empty
    // and the checks for a set-aside archive are skipped.
    if (why.empty()) {
      EXPECT_EQ(run.status, 0) << c.what << run.err;
      std::string said = "verify srv: listing " + path;
      said += "\nverify srv: " + path;
      said += " holds the world " + dir / "opt/srv/saves/world.zip" + "\n";
      EXPECT_EQ(run.out, said) << c.what;
      EXPECT_EQ(run.err, "") << c.what;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.what;
    // The listing line still appears on failure, as it is printed before the contents are judged;
    // the verdict goes to stderr.
    EXPECT_EQ(run.out, "verify srv: listing " + path + "\n") << c.what;
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string said = "verify srv: " + path;
    said += " holds no world: " + why;
    said += "; set aside as " + name + ".no-world\n";
    EXPECT_EQ(run.err, said) << c.what;
    // Nothing reads it as a backup any more; nothing is lost either.
    EXPECT_EQ(only(dir / "backups", prefix + ".*.tgz"), "") << c.what;
    // The suffix goes after .tgz, so SaveBackup.X.tgz becomes SaveBackup.X.tgz.no-world. A pattern
    // that ends in .tgz no longer matches it, while the file stays in the same folder under a name
    // that can be found.
    EXPECT_EQ(only(dir / "backups", "*.no-world"), name + ".no-world\n") << c.what;
  }
}

// Without an archive, or with a config.yml that root may not trust, it
// fails and says why.
TEST(CtlVerify, NothingToCheck) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the package's commands run as root";
  }
  TempDir dir;
  layOut(dir);
  // The empty folder is tried first, while config.yml is still accepted; after the chmod below the
  // command would stop at the configuration and never get to look for archives.
  hwtest::ToolRun none = runCtl(dir, {"verify", "srv", "saves"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "verify srv: no saves archive in " + dir / "backups" + "\n");
  // Mode 0666 lets any user write the file, and whoever can write it chooses the paths that root
  // then works on.
  chmod((dir / "etc/srv/config.yml").c_str(), 0666);
  hwtest::ToolRun open = runCtl(dir, {"verify", "srv", "saves"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, "verify srv: " + dir / "etc/srv" +
                          "/config.yml: open config.yml: writable by other users\n");
}

// Room for a backup: the newest archive's size again, and 1 % of the file
// system, within what users may still write.
TEST(CtlSpace, RoomFor) {
  struct Case {
    std::uint64_t free, size, last;
    bool room;
  };
  // One percent of 1000 MiB is a reserve of 10 MiB. With 100 MiB free, an archive of 90 leaves
  // exactly 10, which is enough, while 91 leaves 9 and is refused. The shifts are done in int:
  // 1000 << 20 still fits, but 2048 << 20 would not.
  const Case cases[] = {
      {100 << 20, 1000 << 20, 0, true},         // no archive yet: the reserve alone
      {100 << 20, 1000 << 20, 90 << 20, true},  // 10 MiB left over, the reserve
      {100 << 20, 1000 << 20, 91 << 20, false}, // into the reserve
      {64 << 10, 64 << 10, 0, true},            // a small file system, empty
      {0, 1000, 0, false},
  };
  for (const Case& c : cases) {
    hw::Status s = hw::roomFor(c.free, c.size, c.last, "/b", "saves");
    EXPECT_EQ(s.ok(), c.room) << c.free << " " << c.size << " " << c.last;
  }
  hw::Status s = hw::roomFor(100 << 20, 1000 << 20, 91 << 20, "/var/backups/x", "full");
  // The folder and the kind are passed in only for the message, which states all three sizes so
  // that the refusal can be checked by hand.
  EXPECT_EQ(s.error(), "/var/backups/x has 100.0 MiB free, less than the newest full archive "
                       "(91.0 MiB) and a reserve of 10.0 MiB: the backup does not start");
  // Units step by 1024: below that the bytes are printed whole, and 1536 / 1024 gives 1.5. The
  // last value is shifted as 64 bits, since 3 << 40 is far beyond an int.
  EXPECT_EQ(hw::bytesText(512), "512 B");
  EXPECT_EQ(hw::bytesText(1536), "1.5 KiB");
  EXPECT_EQ(hw::bytesText(3ULL << 40), "3.0 TiB");
}

// A game that fills the disk makes the next backup fail before it starts,
// named: an archive as big as the free space (sparse, so that it takes
// none) leaves no room for another; a folder with room passes.
TEST(CtlSpace, FullFileSystemFailsFirst) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the package's commands run as root";
  }
  TempDir dir;
  layOut(dir);
  // With no archive yet only the reserve is asked for, so this needs a file system under the
  // temporary folder that has one percent free.
  hwtest::ToolRun room = runCtl(dir, {"space", "srv", "saves"});
  EXPECT_EQ(room.status, 0) << room.err;
  EXPECT_EQ(room.out, "space srv: " + dir / "backups" + " has room for a saves backup\n");
  const std::string big = dir / "backups/SaveBackup.2027-01-04T03:15:00Z.tgz";
  // The free space is asked for in bytes, and tail drops the heading that df prints. With the last
  // archive as large as the free space, nothing would be left for the reserve, so the refusal does
  // not hang on the size of the machine's disk.
  ASSERT_EQ(system(("truncate -s \"$(df -B1 --output=avail '" + dir.path + "' | tail -n 1)\" '" +
                    big + "'")
                       .c_str()),
            0);
  // Only the fixed parts of the message are compared below, as the sizes in it differ from one
  // machine to the next.
  hwtest::ToolRun full = runCtl(dir, {"space", "srv", "saves"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("space srv: " + dir / "backups" + " has "), std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find(", less than the newest saves archive ("), std::string::npos) << full.err;
  EXPECT_NE(full.err.find(": the backup does not start\n"), std::string::npos) << full.err;
  // A full backup has no archive yet: it has room.
  EXPECT_EQ(runCtl(dir, {"space", "srv", "full"}).status, 0);
}

// The words of new, and tar's flag for each kind of archive that the game
// comes in.
TEST(CtlNew, Words) {
  struct Case {
    std::vector<std::string> words;
    std::string error; // empty: taken
  };
  const std::string hex(64, 'a');
  const std::string both = "new takes the game's archive (--game) and its SHA-256 (--sha256), or "
                           "the folder of an unpacked game, from / (--game-dir)";
  // An archive needs both --game and --sha256, while --game-dir must start at / and stand alone;
  // each breach of this gives the same text. Options may come in any order. The ports 0 and 65536
  // lie just outside the range. The second case is used again below by its index, so new cases
  // belong after it.
  const Case cases[] = {
      {{"new", "srv", "--game", "/g.tar.xz", "--sha256", hex}, ""},
      {{"new", "srv", "--sha256", std::string(64, 'A'), "--port", "34200", "--user", "game-a",
        "--game", "https://example.org/g"},
       ""},
      {{"new", "srv"}, both},
      {{"new", "srv", "--game", "/g"}, both},
      {{"new", "srv", "--game"}, "--game takes a value"},
      {{"new", "srv", "--game", "/g", "--sha256", "abc"},
       "--sha256 takes the archive's SHA-256, 64 hex digits"},
      {{"new", "srv", "--game", "/g", "--sha256", hex, "--port", "0"},
       "--port takes a port, 1 to 65535"},
      {{"new", "srv", "--game", "/g", "--sha256", hex, "--port", "65536"},
       "--port takes a port, 1 to 65535"},
      {{"new", "srv", "--game", "/g", "--sha256", hex, "--port", "-1"},
       "--port takes a port, 1 to 65535"},
      {{"new", "srv", "--game", "/g", "--sha256", hex, "--user", "root;x"},
       "--user takes a user's name of lower-case letters, digits and -"},
      {{"new", "srv", "--game", "/g", "--sha256", hex, "--home", "/x"},
       "new takes --port, --user, --game, --sha256 and --game-dir, not --home"},
      {{"new", "srv", "--game-dir", "/srv/factorio"}, ""},
      {{"new", "srv", "--game-dir", "srv/factorio"}, both},
      {{"new", "srv", "--game-dir", "/srv/factorio", "--sha256", hex}, both},
      {{"new", "srv", "--game-dir", "/srv/factorio", "--game", "/g"}, both},
  };
  for (const Case& c : cases) {
    hw::Result<hw::NewServer> s = hw::newWords(c.words);
    // A result that is ok counts as an empty error, so one comparison covers both the words taken
    // and those refused.
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error) << c.words.size();
  }
  hw::Result<hw::NewServer> upper = hw::newWords(cases[1].words);
  // The value is there only if the words were taken, so the test stops here otherwise.
  ASSERT_TRUE(upper.ok());
  // The hash was given in upper case and comes back in lower case, so a later comparison of
  // digests need not care how it was typed.
  EXPECT_EQ(upper.value().sha256, std::string(64, 'a'));
  EXPECT_EQ(upper.value().port, 34200);
  EXPECT_EQ(upper.value().user, "game-a");
  // The literal is split because a hex escape takes in every hex digit that follows it: written in
  // one piece, \xfd7 would be read as a single character that is out of range.
  EXPECT_EQ(hw::compressionFlag("\xfd"
                                "7zXZ\0\0"),
            "-J");
  EXPECT_EQ(hw::compressionFlag("\x1f\x8b\x08"), "-z");
  EXPECT_EQ(hw::compressionFlag("BZh91AY"), "-j");
  EXPECT_EQ(hw::compressionFlag("\x28\xb5\x2f\xfd"), "--zstd");
  // An uncompressed tar begins with the name of its first member, not with a signature, so bytes
  // that match no known format give no flag.
  EXPECT_EQ(hw::compressionFlag("factorio/"), "");
}

// The prune keeps the newest of each kind by time, however old, and what
// the newest two restores set aside; a name not of a kind's shape, a link
// and what a set-aside folder's link leads to are left alone.
TEST(CtlPrune, KeepsTheNewest) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the package's commands run as root";
  }
  TempDir dir;
  layOut(dir);
  const std::string backups = dir / "backups";
  // Sets both times of a path to some days ago. Using lutimes changes a link itself and not its
  // target. A failed assertion leaves only this lambda, and the test goes on.
  const auto aged = [](const std::string& path, long daysAgo) {
    const struct timeval when[2] = {{time(nullptr) - daysAgo * 86400, 0},
                                    {time(nullptr) - daysAgo * 86400, 0}};
    ASSERT_EQ(lutimes(path.c_str(), when), 0) << path;
  };
  // Names that sort against their times: the times decide.
  for (int i = 1; i <= 16; ++i) {
    char name[64];
    // Day 17 - i is i days old: day 16 is one day old and day 01 is sixteen. With 14 kept, days 01
    // and 02 have to go.
    snprintf(name, sizeof name, "SaveBackup.2026-01-%02dT03:15:00Z.tgz", 17 - i);
    writeFile(backups + "/" + name, "saves");
    aged(backups + "/" + name, i);
  }
  for (int i = 1; i <= 9; ++i) {
    char name[64];
    // Here the order is reversed: the highest day is the oldest, at 109 days. Eight of nine are
    // kept, so day 09 goes, where sorting by name would have removed day 01. All are past 100
    // days, so age alone removes nothing.
    snprintf(name, sizeof name, "ServerBackup.2026-02-%02dT04:00:00Z.tgz", i);
    writeFile(backups + "/" + name, "full");
    aged(backups + "/" + name, 100 + i);
  }
  writeFile(backups + "/SaveBackup.old.tgz", "not of the shape");
  aged(backups + "/SaveBackup.old.tgz", 400);
  // The name has the right shape, but it is a link and was made just now. If it were counted as
  // the newest archive, a third real one would be removed.
  ASSERT_EQ(symlink("/etc/passwd", (backups + "/SaveBackup.2020-01-01T00:00:00Z.tgz").c_str()), 0);
  for (int i = 1; i <= 3; ++i) {
    const std::string aside = backups + "/saves.before-restore.2026010" + std::to_string(i);
    mkdir(aside.c_str(), 0700);
    // The link leads to the live world, so a removal that followed it would delete the server's
    // saves along with the old folder.
    ASSERT_EQ(symlink((dir / "opt/srv/saves").c_str(), (aside + "/saves").c_str()), 0);
    // Ageing comes last because creating the link updates the folder's own modification time.
    aged(aside, 10L * i);
  }
  hwtest::ToolRun run = runCtl(dir, {"prune", "srv"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The order is part of what is expected: saves, full, then set-aside folders, with the older
  // saves archive first. The folder ending in 03 is 30 days old and goes despite having the latest
  // name.
  EXPECT_EQ(run.out, "prune srv: removed SaveBackup.2026-01-01T03:15:00Z.tgz\n"
                     "prune srv: removed SaveBackup.2026-01-02T03:15:00Z.tgz\n"
                     "prune srv: removed ServerBackup.2026-02-09T04:00:00Z.tgz\n"
                     "prune srv: removed saves.before-restore.20260103\n");
  // The newest 14, the name of no shape and the link.
  const std::string saves = only(backups, "SaveBackup.*");
  // Each name ends in one newline, so the count is 14 archives, one odd name and one link, 16 in
  // all.
  EXPECT_EQ(std::count(saves.begin(), saves.end(), '\n'), 16) << saves;
  EXPECT_NE(saves.find("SaveBackup.old.tgz\n"), std::string::npos);
  EXPECT_EQ(only(backups, "saves.before-restore.*"),
            "saves.before-restore.20260101\nsaves.before-restore.20260102\n");
  // The world is read back through its real path, to show that removing the set-aside folder took
  // away the link and not its target.
  EXPECT_EQ(hwtest::outputOf("cat '" + dir / "opt/srv/saves/world.zip" + "'"), "the world");
  // Nothing more to remove.
  hwtest::ToolRun again = runCtl(dir, {"prune", "srv"});
  // A second run finds every kind within its limit: it succeeds, prints nothing, and so can be
  // repeated without shrinking the set of backups.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
}
