#include "ctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

using hwtest::runIn;
using hwtest::runTool;
using hwtest::TempDir;
using hwtest::writeFile;

namespace {

hwtest::ToolRun runCtl(const TempDir& dir, const std::vector<std::string>& words) {
  return runIn(dir.path, HOSTWRIGHTCTL_BIN, words, {"HOSTWRIGHT_ETC=" + dir / "etc"});
}

// A server "srv" as the package lays one out, below dir: its config.yml in
// etc/srv, its folder opt/srv with the world, its backups in backups.
void layOut(const TempDir& dir) {
  for (const char* folder : {"etc", "etc/srv", "opt", "opt/srv", "opt/srv/saves", "backups"}) {
    mkdir((dir / folder).c_str(), 0755);
  }
  writeFile(dir / "opt/srv/saves/world.zip", "the world");
  writeFile(dir / "etc/srv/config.yml", "server:\n  serverFolder: " + dir / "opt/srv" +
                                            "\n  worldFile: " + dir / "opt/srv/saves/world.zip" +
                                            "\n  backupDir: " + dir / "backups" + "\n",
            0640);
}

std::string only(const std::string& folder, const std::string& pattern) {
  return hwtest::outputOf("cd '" + folder + "' && ls -d " + pattern + " 2>/dev/null");
}

} // namespace

// The words it takes, and its statuses for those it does not.
TEST(CtlWords, StatusesAndMessages) {
  TempDir dir;
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  };
  const std::string see = " (see hostwrightctl help)\n";
  const Case cases[] = {
      {{"--version"}, 0, "hostwrightctl " HOSTWRIGHT_VERSION "\n", ""},
      {{}, 2, "", "hostwrightctl: no command" + see},
      {{"frobnicate"}, 2, "", "hostwrightctl: no command frobnicate" + see},
      {{"verify"}, 2, "", "hostwrightctl: verify takes a server's name and saves or full" + see},
      {{"verify", "srv", "weekly"}, 2, "",
       "hostwrightctl: verify takes a server's name and saves or full" + see},
      {{"verify", "Srv", "saves"}, 2, "", "hostwrightctl: not a server's name: Srv" + see},
      {{"verify", "-srv", "saves"}, 2, "", "hostwrightctl: not a server's name: -srv" + see},
      {{"verify", "../srv", "saves"}, 2, "", "hostwrightctl: not a server's name: ../srv" + see},
      {{"help", "nothing"}, 2, "", "hostwrightctl: no command nothing" + see},
  };
  for (const Case& c : cases) {
    hwtest::ToolRun run = runCtl(dir, c.words);
    const std::string words = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(run.status, c.status) << words;
    EXPECT_EQ(run.out, c.out) << words;
    EXPECT_EQ(run.err, c.err) << words;
  }
  hwtest::ToolRun help = runCtl(dir, {"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  verify NAME saves|full\n"), std::string::npos) << help.out;
  hwtest::ToolRun one = runCtl(dir, {"help", "verify"});
  EXPECT_EQ(one.out.rfind("Usage: hostwrightctl verify NAME saves|full\n\n", 0), 0U) << one.out;
  EXPECT_TRUE(hw::validName("a0-b"));
  EXPECT_FALSE(hw::validName(""));
}

// verify needs root: another user is told so, with its own status.
TEST(CtlWords, VerifyAsAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run as another user";
  }
  TempDir dir;
  hwtest::ToolRun run = runIn(dir.path, "setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                               HOSTWRIGHTCTL_BIN, "verify", "srv", "saves"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "hostwrightctl: verify runs as root\n");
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
    TempDir dir;
    layOut(dir);
    ASSERT_EQ(system(("cd '" + dir / "opt/srv" + "' && " + c.plant).c_str()), 0) << c.what;
    hwtest::ToolRun backup = runTool(dir / "etc/srv", {"backup", c.kind});
    ASSERT_EQ(backup.status, 0) << c.what << backup.out;
    const std::string prefix = std::string(c.kind) == "full" ? "ServerBackup" : "SaveBackup";
    const std::string archive = only(dir / "backups", prefix + ".*.tgz");
    ASSERT_FALSE(archive.empty()) << c.what;
    const std::string path = dir / ("backups/" + archive.substr(0, archive.size() - 1));
    hwtest::ToolRun run = runCtl(dir, {"verify", "srv", c.kind});
    std::string why = c.why;
    if (size_t at = why.find("DIR"); at != std::string::npos) {
      why.replace(at, 3, dir.path);
    }
    if (why.empty()) {
      EXPECT_EQ(run.status, 0) << c.what << run.err;
      EXPECT_EQ(run.out, "verify srv: listing " + path + "\nverify srv: " + path +
                             " holds the world " + dir / "opt/srv/saves/world.zip" + "\n")
          << c.what;
      EXPECT_EQ(run.err, "") << c.what;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out, "verify srv: listing " + path + "\n") << c.what;
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(run.err, "verify srv: " + path + " holds no world: " + why + "; set aside as " +
                           name + ".no-world\n")
        << c.what;
    // Nothing reads it as a backup any more; nothing is lost either.
    EXPECT_EQ(only(dir / "backups", prefix + ".*.tgz"), "") << c.what;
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
  hwtest::ToolRun none = runCtl(dir, {"verify", "srv", "saves"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "verify srv: no saves archive in " + dir / "backups" + "\n");
  chmod((dir / "etc/srv/config.yml").c_str(), 0666);
  hwtest::ToolRun open = runCtl(dir, {"verify", "srv", "saves"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, "verify srv: " + dir / "etc/srv" +
                          "/config.yml: open config.yml: writable by other users\n");
}
