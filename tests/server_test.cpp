#include "server.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>

#include "root_start.h"
#include "tool.h"

using hwtest::recorded;
using hwtest::recorder;
using hwtest::recordersFirst;
using hwtest::runTool;
using hwtest::TempDir;
using hwtest::writeFile;
using Words = std::vector<std::string>;

namespace {

hw::GoConfig sample() {
  hw::GoConfig c;
  c.Config.ServExec = "./bin/x64/factorio";
  c.Config.ServPort = 34197;
  c.Config.ServCfg = "data/server settings.json";
  c.Config.WorldFile = "saves/$WORLD.zip";
  c.Config.ScreenName = "factorio";
  return c;
}

const char* const kConfig = "server:\n"
                            "  serverExec: ./factorio\n"
                            "  port: 34197\n"
                            "  serverSettings: settings.json\n"
                            "  worldFile: world.zip\n"
                            "  screenName: fact\n";

// Recording screen and bash, and a game of root's in dir/srv.
void gameWithRecorders(const TempDir& dir) {
  recorder(dir, "screen");
  recorder(dir, "bash");
  mkdir((dir / "srv").c_str(), 0755);
  writeFile(dir / "srv/factorio", "#!/bin/sh\n", 0755);
}

} // namespace

// The values are pasted into the command line as they are.
TEST(ServerWords, Invocations) {
  hw::GoConfig c = sample();
  std::string line =
      "./bin/x64/factorio --port 34197 --server-settings data/server settings.json --start-server "
      "saves/$WORLD.zip";
  EXPECT_EQ(hw::serverCommandLine(c), line);
  hw::Invocation screen = hw::startScreenCmd(c);
  EXPECT_EQ(screen.program, "screen");
  EXPECT_EQ(screen.args, (Words{"-dmS", "factorio", "bash", "-c", line, "; exec sh"}));
  hw::Invocation bash = hw::startSrvCmd(c);
  EXPECT_EQ(bash.program, "bash");
  EXPECT_EQ(bash.args, (Words{"-c", line}));
  hw::Invocation quit = hw::quitServerCmd(c);
  EXPECT_EQ(quit.program, "screen");
  EXPECT_EQ(quit.args, (Words{"-S", "factorio", "-p", "0", "-X", "stuff", "/quit\n"}));
  // An empty executable leaves the line starting with a blank.
  EXPECT_EQ(hw::serverCommandLine(hw::GoConfig{}), " --port 0 --server-settings  --start-server ");
}

// Start in screen: the two lines, and screen's exact words.
TEST(ServerTool, StartInScreenWords) {
  TempDir dir;
  recorder(dir, "screen");
  writeFile(dir / "config.yml", std::string(kConfig) + "  screen: yes\n");
  hwtest::ToolRun run = runTool(dir.path, {"start", "ignored"}, {recordersFirst(dir)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Starting factorio server in screen session\n"
                     "Started server on port 34197, in screen named fact\n");
  EXPECT_EQ(run.err, "");
  const std::string line =
      "./factorio --port 34197 --server-settings settings.json --start-server world.zip";
  EXPECT_EQ(recorded(dir, "screen"),
            (std::vector<Words>{{"-dmS", "fact", "bash", "-c", line, "; exec sh"}}));
}

// Start without screen: bash's exact words and no output at all.
TEST(ServerTool, StartInForegroundWords) {
  TempDir dir;
  recorder(dir, "bash");
  writeFile(dir / "config.yml", kConfig);
  hwtest::ToolRun run = runTool(dir.path, {"start"}, {recordersFirst(dir)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(recorded(dir, "bash"),
            (std::vector<Words>{{"-c", "./factorio --port 34197 --server-settings settings.json "
                                       "--start-server world.zip"}}));
}

// Stop goes through screen even when the server was not started in one.
TEST(ServerTool, StopWords) {
  TempDir dir;
  recorder(dir, "screen");
  writeFile(dir / "config.yml", std::string(kConfig) + "  screen: false\n");
  hwtest::ToolRun run = runTool(dir.path, {"stop", "now"}, {recordersFirst(dir)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Server in screen fact stopped\nWaiting for server to shutdown\r\n");
  EXPECT_EQ(recorded(dir, "screen"),
            (std::vector<Words>{{"-S", "fact", "-p", "0", "-X", "stuff", "/quit\n"}}));
}

// An empty screenName reaches screen as an empty word, for start and stop alike.
TEST(ServerTool, EmptyScreenName) {
  TempDir dir;
  recorder(dir, "screen");
  writeFile(dir / "config.yml", "server:\n  screen: true\n  screenName: \"\"\n");
  hwtest::ToolRun start = runTool(dir.path, {"start"}, {recordersFirst(dir)});
  EXPECT_EQ(start.out, "Starting factorio server in screen session\n"
                       "Started server on port 0, in screen named \n");
  hwtest::ToolRun stop = runTool(dir.path, {"stop"}, {recordersFirst(dir)});
  EXPECT_EQ(stop.out, "Server in screen  stopped\nWaiting for server to shutdown\r\n");
  const std::string line = " --port 0 --server-settings  --start-server ";
  EXPECT_EQ(recorded(dir, "screen"),
            (std::vector<Words>{{"-dmS", "", "bash", "-c", line, "; exec sh"},
                                {"-S", "", "-p", "0", "-X", "stuff", "/quit\n"}}));
}

// Failures of screen and bash are fatal, after what was printed before them.
TEST(ServerTool, Failures) {
  TempDir dir;
  recorder(dir, "screen");
  writeFile(dir / "config.yml", std::string(kConfig) + "  screen: on\n");
  hwtest::ToolRun stop = runTool(dir.path, {"stop"}, {recordersFirst(dir), "screen_STATUS=1"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(hwtest::logMessage(stop.err),
            "Command failed: [screen -S fact -p 0 -X stuff /quit\n], Error: exit status 1");

  mkdir((dir / "empty").c_str(), 0755);
  hwtest::ToolRun start = runTool(dir.path, {"start"}, {"PATH=" + dir / "empty"});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.out, "Starting factorio server in screen session\n");
  EXPECT_EQ(hwtest::logMessage(start.err),
            "Failed to start server: exec: \"screen\": executable file not found in $PATH");

  // In the foreground the server's own status decides, through real bash.
  writeFile(dir / "fails", "#!/bin/bash\nexit 3\n", 0755);
  writeFile(dir / "config.yml", "server:\n  serverExec: ./fails\n");
  hwtest::ToolRun fg = runTool(dir.path, {"start"});
  EXPECT_EQ(fg.status, 1);
  EXPECT_EQ(fg.out, "");
  EXPECT_EQ(hwtest::logMessage(fg.err), "Failed to start server: exit status 3");
}

// Start in a real screen session, then stop it: the server reads /quit and
// the session ends with it.
TEST(ServerTool, RealScreenStartAndStop) {
  hwtest::Screen screen;
  TempDir dir;
  writeFile(dir / "standin",
            "#!/bin/bash\n"
            "echo \"options $*\" > server.log\n"
            "while IFS= read -r line; do\n"
            "  echo \"read $line\" >> server.log\n"
            "  [ \"$line\" = /quit ] && exit 0\n"
            "done\n",
            0755);
  writeFile(dir / "config.yml", "server:\n  serverExec: ./standin\n  port: 4242\n"
                                "  serverSettings: s.json\n  worldFile: w.zip\n"
                                "  screen: true\n  screenName: hw-e2e\n");
  hwtest::ToolRun start = runTool(dir.path, {"start"}, {screen.env});
  ASSERT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.out, "Starting factorio server in screen session\n"
                       "Started server on port 4242, in screen named hw-e2e\n");
  ASSERT_TRUE(hwtest::eventually([&] { return !hwtest::readText(dir / "server.log").empty(); }));
  EXPECT_EQ(hwtest::readText(dir / "server.log"),
            "options --port 4242 --server-settings s.json --start-server w.zip\n");
  EXPECT_TRUE(screen.running("hw-e2e"));

  hwtest::ToolRun stop = runTool(dir.path, {"stop"}, {screen.env});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "Server in screen hw-e2e stopped\nWaiting for server to shutdown\r\n");
  EXPECT_TRUE(hwtest::eventually([&] { return !screen.running("hw-e2e"); }));
  EXPECT_EQ(hwtest::readText(dir / "server.log"),
            "options --port 4242 --server-settings s.json --start-server w.zip\nread /quit\n");
}

// Stop with no such session is fatal and carries screen's exit status.
TEST(ServerTool, RealScreenStopWithoutSession) {
  hwtest::Screen screen;
  TempDir dir;
  writeFile(dir / "config.yml", "server:\n  screenName: hw-none\n");
  hwtest::ToolRun stop = runTool(dir.path, {"stop"}, {screen.env});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(hwtest::logMessage(stop.err),
            "Command failed: [screen -S hw-none -p 0 -X stuff /quit\n], Error: exit status 1");
}

// Root never starts a game that another user owns, its folder or its
// executable (or a link at either): the account's file would run as root.
// One fatal line says how to start it, and nothing runs, in either mode.
TEST(ServerTool, RootRefusesAnotherUsersGame) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give files to another user";
  }
  const passwd* nobody = getpwuid(65534);
  const std::string owner = nobody != nullptr ? nobody->pw_name : "65534";
  for (const char* mine : {"serverFolder", "serverExec", "link"}) {
    for (bool screen : {true, false}) {
      TempDir dir;
      gameWithRecorders(dir);
      symlink((dir / "srv/factorio").c_str(), (dir / "exec").c_str());
      std::string theirs = std::string(mine) == "serverFolder" ? dir / "srv"
                           : std::string(mine) == "link"       ? dir / "exec"
                                                               : dir / "srv/factorio";
      ASSERT_EQ(lchown(theirs.c_str(), 65534, 65534), 0);
      writeFile(dir / "config.yml",
                "server:\n  serverFolder: " + dir / "srv" + "\n  serverExec: " + dir / "exec" +
                    "\n  screenName: s\n  screen: " + (screen ? "true" : "false") + "\n");
      // The path that config.yml gives is the one named.
      const std::string named = std::string(mine) == "serverFolder" ? dir / "srv" : dir / "exec";
      hwtest::ToolRun run = runTool(dir.path, {"start"}, {recordersFirst(dir)});
      EXPECT_EQ(run.status, 1) << mine << screen;
      EXPECT_EQ(run.out, "") << mine << screen;
      std::string expected = "Failed to start server: " + named;
      expected += " belongs to " + owner;
      expected += "; start it as that user: setsid -w runuser -u " + owner;
      expected += " -- hostwright start";
      EXPECT_EQ(hwtest::logMessage(run.err), expected) << mine << screen;
      EXPECT_TRUE(recorded(dir, "screen").empty()) << mine << screen;
      EXPECT_TRUE(recorded(dir, "bash").empty()) << mine << screen;
    }
  }
  // The same game started by another user, its own or not, starts as that
  // user: the check is root's alone.
  TempDir dir;
  mkdir((dir / "srv").c_str(), 0755);
  ASSERT_EQ(chown((dir / "srv").c_str(), 65534, 65534), 0);
  hw::GoConfig c;
  c.Config.ServDir = dir / "srv";
  EXPECT_EQ(hw::foreignFile(c, 65534), std::nullopt);
  EXPECT_EQ(hw::foreignFile(c, 1000), std::nullopt);
}

// As root, start runs only the program that it checked, as bash will find
// it: a serverExec with shell syntax in it (a trailing blank, quotes, an
// expansion) is refused, and so is a program or server folder that the
// game's account could change or swap, through any folder or link on the
// way. Nothing runs, in either mode; root's own game starts.
TEST(ServerTool, RootStartsOnlyWhatItChecked) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give files to another user";
  }
  struct Case {
    const char* what;
    std::string exec;   // DIR stands for the test's folder
    std::string folder; // serverFolder
    std::string error;  // empty: it starts
  };
  const std::string syntax = " holds shell syntax: root runs only a plain path";
  const Case cases[] = {
      {"root's game", "DIR/srv/factorio", "DIR/srv", ""},
      {"a trailing blank", "'DIR/srv/factorio '", "DIR/srv",
       "serverExec \"DIR/srv/factorio \"" + syntax},
      {"in quotes", "'\"DIR/srv/factorio\"'", "DIR/srv",
       "serverExec \"\\\"DIR/srv/factorio\\\"\"" + syntax},
      {"an expansion", "'DIR/srv/$(id)'", "DIR/srv", "serverExec \"DIR/srv/$(id)\"" + syntax},
      {"a second command", "'DIR/srv/factorio;DIR/game/evil'", "DIR/srv",
       "serverExec \"DIR/srv/factorio;DIR/game/evil\"" + syntax},
      {"root's file in the account's folder, swappable", "DIR/game/factorio", "DIR/srv",
       "serverExec DIR/game/factorio: in DIR/game, owned by another user"},
      {"through a link in the account's folder", "DIR/game/link/factorio", "DIR/srv",
       "serverExec DIR/game/link/factorio: in DIR/game, owned by another user"},
      {"a folder anyone may write", "DIR/open/factorio", "DIR/srv",
       "serverExec DIR/open/factorio: in DIR/open, writable by another user"},
      {"a program its group may write", "DIR/srv/shared", "DIR/srv",
       "serverExec DIR/srv/shared: writable by its group"},
      {"a server folder in the account's folder", "DIR/srv/factorio", "DIR/game/srv",
       "serverFolder DIR/game/srv: in DIR/game, owned by another user"},
  };
  auto expand = [](std::string text, const std::string& dir) {
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
      text.replace(at, 3, dir);
      at += dir.size();
    }
    return text;
  };
  for (const Case& c : cases) {
    for (bool screen : {true, false}) {
      TempDir dir;
      gameWithRecorders(dir);
      writeFile(dir / "srv/shared", "#!/bin/sh\n", 0775);
      ASSERT_EQ(chown((dir / "srv/shared").c_str(), 0, 65534), 0);
      // The account's folder, holding root's own files, which it can swap.
      mkdir((dir / "game").c_str(), 0755);
      mkdir((dir / "game/srv").c_str(), 0755);
      writeFile(dir / "game/factorio", "#!/bin/sh\n", 0755);
      ASSERT_EQ(symlink((dir / "srv").c_str(), (dir / "game/link").c_str()), 0);
      ASSERT_EQ(chown((dir / "game").c_str(), 65534, 65534), 0);
      mkdir((dir / "open").c_str(), 0777);
      chmod((dir / "open").c_str(), 0777);
      writeFile(dir / "open/factorio", "#!/bin/sh\n", 0755);
      writeFile(dir / "config.yml",
                "server:\n  serverExec: " + expand(c.exec, dir.path) +
                    "\n  serverFolder: " + expand(c.folder, dir.path) +
                    "\n  screenName: s\n  screen: " + (screen ? "true" : "false") + "\n");
      hwtest::ToolRun run = runTool(dir.path, {"start"}, {recordersFirst(dir)});
      const bool starts = c.error.empty();
      EXPECT_EQ(run.status, starts ? 0 : 1) << c.what << screen << run.err;
      if (!starts) {
        EXPECT_EQ(run.out, "") << c.what << screen;
        EXPECT_EQ(hwtest::logMessage(run.err),
                  "Failed to start server: " + expand(c.error, dir.path))
            << c.what << screen;
      }
      EXPECT_EQ(recorded(dir, screen ? "screen" : "bash").size(), starts ? 1U : 0U)
          << c.what << screen;
      EXPECT_TRUE(recorded(dir, screen ? "bash" : "screen").empty()) << c.what << screen;
    }
  }
}

// The first word as bash reads it: a plain word or nothing.
TEST(ServerWords, PlainProgram) {
  EXPECT_EQ(hw::plainProgram("/opt/factorio/bin/x64/factorio"), "/opt/factorio/bin/x64/factorio");
  EXPECT_EQ(hw::plainProgram("./bin/fact-orio_1.1+x,y:z@%"), "./bin/fact-orio_1.1+x,y:z@%");
  EXPECT_EQ(hw::plainProgram(""), "--port");
  for (const char* shell :
       {"a b", "a\tb", "a\nb",  "'a'", "\"a\"", "a\\b", "$a",  "`a`", "a;b", "a&b", "a|b",  "a>b",
        "a<b", "(a)",  "{a,b}", "a*",  "a?",    "[a]",  "~/a", "#a",  "!a",  "A=b", "a=b/c"}) {
    EXPECT_EQ(hw::plainProgram(shell), std::nullopt) << shell;
  }
}
