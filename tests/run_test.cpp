#include "run.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tool.h"

using hw::runAndWait;
using hwtest::TempDir;
using hwtest::writeFile;

// A child that ends with status 0 is a success.
TEST(RunAndWait, Success) { EXPECT_EQ(runAndWait({"true", {}}), std::nullopt); }

// A name not on PATH gives the not-found text and runs nothing.
TEST(RunAndWait, NotFound) {
  EXPECT_EQ(runAndWait({"hostwright-no-such-program", {"x"}}),
            "exec: \"hostwright-no-such-program\": executable file not found in $PATH");
}

// A start that the system refuses names the path and the lower-case reason;
// for a name found on PATH, the path it was found at.
TEST(RunAndWait, RefusedStart) {
  TempDir dir;
  writeFile(dir / "junk", "\x01\x02\x03 not a program\n", 0755);
  writeFile(dir / "plain", "#!/bin/sh\n", 0644);
  EXPECT_EQ(runAndWait({dir / "junk", {}}), "fork/exec " + dir / "junk" + ": exec format error");
  EXPECT_EQ(runAndWait({dir / "plain", {}}), "fork/exec " + dir / "plain" + ": permission denied");
  EXPECT_EQ(runAndWait({dir / "absent", {}}),
            "fork/exec " + dir / "absent" + ": no such file or directory");
  hwtest::EnvGuard env({"PATH"});
  setenv("PATH", dir.path.c_str(), 1);
  EXPECT_EQ(runAndWait({"junk", {}}), "fork/exec " + dir / "junk" + ": exec format error");
}

// Exit statuses and the names of real signals that end a child.
TEST(RunAndWait, StatusAndSignal) {
  EXPECT_EQ(runAndWait({"sh", {"-c", "exit 3"}}), "exit status 3");
  EXPECT_EQ(runAndWait({"sh", {"-c", "exit 255"}}), "exit status 255");
  struct Case {
    const char* signal;
    const char* text;
  };
  const Case cases[] = {
      {"HUP", "signal: hangup"},
      {"INT", "signal: interrupt"},
      {"KILL", "signal: killed"},
      {"USR1", "signal: user defined signal 1"},
      {"USR2", "signal: user defined signal 2"},
      {"PIPE", "signal: broken pipe"},
      {"ALRM", "signal: alarm clock"},
      {"TERM", "signal: terminated"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runAndWait({"sh", {"-c", std::string("kill -") + c.signal + " $$"}}), c.text)
        << c.signal;
  }
  // A core dump is flagged in the wait status, whether or not one was written.
  EXPECT_EQ(hw::waitStatusText(SIGSEGV | 0x80), "signal: segmentation fault (core dumped)");
  EXPECT_EQ(hw::waitStatusText(SIGABRT), "signal: aborted");
  EXPECT_EQ(hw::signalName(SIGHUP), "hangup");
  EXPECT_EQ(hw::signalName(SIGPIPE), "broken pipe");
  EXPECT_EQ(hw::signalName(200), "signal 200");
}

// The child gets each word unchanged, and its streams are /dev/null with
// standard input opened read-only.
TEST(RunAndWait, WordsAndStreams) {
  TempDir dir;
  std::string report = dir / "report";
  ASSERT_EQ(runAndWait({"sh",
                        {"-c",
                         "printf '[%s]' \"$@\" > " + report +
                             "; r=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; "
                             "grep flags /proc/$$/fdinfo/$fd; done); echo \"$r\" >> " +
                             report,
                         "sh", "two words", "", "$HOME;*"}}),
            std::nullopt);
  std::string text = hwtest::readText(report);
  EXPECT_EQ(text.substr(0, text.find('\n') - std::string("/dev/null").size()),
            "[two words][][$HOME;*]");
  size_t pos = 0;
  int flags[3] = {};
  for (int fd = 0; fd < 3; ++fd) {
    pos = text.find("/dev/null\n", pos);
    ASSERT_NE(pos, std::string::npos) << text;
    pos = text.find("flags:", pos);
    flags[fd] = static_cast<int>(std::strtol(text.c_str() + pos + 6, nullptr, 8));
  }
  EXPECT_EQ(flags[0] & 3, 0) << "standard input must be read-only";
  EXPECT_EQ(flags[1] & 3, 1);
  EXPECT_EQ(flags[2] & 3, 1);
}

// PATH is searched in order for a regular file with an execute bit; an empty
// entry is the current folder.
TEST(LookPath, Search) {
  TempDir dir;
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  mkdir((dir / "a/prog").c_str(), 0755); // a folder is no program
  writeFile(dir / "a/tool", "", 0644);   // nor is a file without an execute bit
  writeFile(dir / "b/prog", "", 0755);
  writeFile(dir / "b/tool", "", 0755);
  hwtest::EnvGuard env({"PATH"});
  setenv("PATH", (dir / "a" + ":" + dir / "b").c_str(), 1);
  EXPECT_EQ(hw::lookPath("prog"), dir / "b/prog");
  EXPECT_EQ(hw::lookPath("tool"), dir / "b/tool");
  EXPECT_EQ(hw::lookPath("nothing"), std::nullopt);
  EXPECT_EQ(hw::lookPath("./given/as/is"), "./given/as/is");
  setenv("PATH", (dir / "a" + "::").c_str(), 1);
  EXPECT_EQ(hw::lookPath("prog"), std::nullopt); // only when the current folder has one
}

// An empty PATH entry is the current folder; an unset PATH names no folder,
// so nothing is found, not even in the system's default places.
TEST(LookPath, EmptyEntryAndUnsetPath) {
  TempDir dir;
  writeFile(dir / "prog", "#!/bin/sh\n", 0755);
  hwtest::EnvGuard env({"PATH"});
  setenv("PATH", "/nonexistent::/nonexistent", 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EXPECT_EQ(hw::lookPath("prog"), "./prog");
  ASSERT_EQ(chdir(cwd), 0);
  unsetenv("PATH");
  EXPECT_EQ(hw::lookPath("sh"), std::nullopt);
  EXPECT_EQ(runAndWait({"tar", {}}), "exec: \"tar\": executable file not found in $PATH");
}

// The word list of a failed command, as the stop message prints it.
TEST(WordsText, Brackets) {
  EXPECT_EQ(hw::wordsText({"screen", {"-S", "", "-X", "stuff", "/quit\n"}}),
            "[screen -S  -X stuff /quit\n]");
}

namespace {

using hwtest::recorder;
using hwtest::recordersFirst;
using hwtest::runTool;

// A server for foreground starts that notes each SIGTERM, SIGINT or SIGHUP,
// takes a moment to save, and ends with status 0.
const char* const kPatientServer = "#!/bin/sh\n"
                                   "saving() { echo \"$1\" >> signals; sleep 0.3; echo saved >> "
                                   "signals; exit 0; }\n"
                                   "trap 'saving TERM' TERM\n"
                                   "trap 'saving INT' INT\n"
                                   "trap 'saving HUP' HUP\n"
                                   "touch ready\n"
                                   "while :; do sleep 0.05; done\n";

// Perl in front of the tool, to start it with signal dispositions and a
// mask of the caller's choosing.
hwtest::ToolRun runWithPerl(const TempDir& dir, const std::string& setup,
                            const std::vector<std::string>& words,
                            const std::vector<std::string>& env = {}) {
  std::vector<std::string> args{"-e", "use POSIX; " + setup + "; exec @ARGV or die",
                                HOSTWRIGHT_BIN};
  args.insert(args.end(), words.begin(), words.end());
  return hwtest::runIn(dir.path, "perl", args, env);
}

// The bits of a /proc status mask line such as "SigIgn:\t0000000000001000".
unsigned long long maskOf(const std::string& status, const std::string& name) {
  size_t at = status.find(name + ":\t");
  return at == std::string::npos
             ? ~0ULL
             : std::strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
}

unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

} // namespace

// An ignored SIGCHLD inherited from the caller leaves every command working.
TEST(Signals, InheritedIgnoredChild) {
  TempDir dir;
  recorder(dir, "tar");
  recorder(dir, "screen");
  recorder(dir, "bash");
  writeFile(dir / "config.yml", "server:\n  screenName: s\n");
  struct Case {
    std::vector<std::string> words;
    const char* out;
  };
  const Case cases[] = {
      {{"backup", "saves"}, "Backing up saves\n"},
      {{"start"}, ""},
      {{"stop"}, "Server in screen s stopped\nWaiting for server to shutdown\r\n"},
  };
  for (const Case& c : cases) {
    hwtest::ToolRun run = runWithPerl(dir, "$SIG{CHLD} = 'IGNORE'", c.words, {recordersFirst(dir)});
    EXPECT_EQ(run.status, 0) << c.words[0] << ": " << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  EXPECT_EQ(hwtest::recorded(dir, "tar").size(), 1U);
  EXPECT_EQ(hwtest::recorded(dir, "bash").size(), 1U);
  EXPECT_EQ(hwtest::recorded(dir, "screen").size(), 1U);
}

// A child starts with an empty mask and SIGCHLD and SIGPIPE at their
// defaults; SIGINT, SIGQUIT and SIGHUP are ignored only where the caller
// ignored them, whatever the tool does while it waits.
TEST(Signals, WhatChildrenInherit) {
  TempDir dir;
  writeFile(dir / "config.yml",
            "server:\n  serverExec: \"grep ^Sig /proc/self/status > status.txt #\"\n");
  const int watched[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGCHLD, SIGTERM};
  struct Case {
    const char* disposition;
    unsigned long long ignored;
  };
  const Case cases[] = {
      {"DEFAULT", 0},
      {"IGNORE", bit(SIGHUP) | bit(SIGINT) | bit(SIGQUIT) | bit(SIGTERM)},
  };
  for (const Case& c : cases) {
    std::string setup = "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGUSR1, SIGTERM))";
    for (const char* name : {"HUP", "INT", "QUIT", "PIPE", "CHLD", "TERM"}) {
      setup += std::string("; $SIG{") + name + "} = '" + c.disposition + "'";
    }
    hwtest::ToolRun run = runWithPerl(dir, setup, {"start"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string status = hwtest::readText(dir / "status.txt");
    EXPECT_EQ(maskOf(status, "SigBlk"), 0U) << status;
    unsigned long long ignored = maskOf(status, "SigIgn");
    for (int sig : watched) {
      EXPECT_EQ(ignored & bit(sig), c.ignored & bit(sig))
          << c.disposition << ": signal " << sig << " in " << status;
    }
  }
}

// A foreground server gets each signal once and has time to save: SIGTERM
// to the tool alone is passed on; SIGINT and SIGHUP, which a terminal sends
// to the whole group, reach the server from there and not again from the
// tool. Either way the tool waits and reports what the server did: here,
// nothing.
TEST(Signals, ForegroundServerGetsEachSignalOnce) {
  struct Case {
    int signal;
    bool toGroup;
    const char* recorded;
  };
  const Case cases[] = {
      {SIGTERM, false, "TERM\nsaved\n"},
      {SIGINT, true, "INT\nsaved\n"},
      {SIGHUP, true, "HUP\nsaved\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "server", kPatientServer, 0755);
    writeFile(dir / "config.yml", "server:\n  serverExec: ./server\n");
    hwtest::Started tool = hwtest::startTool(dir.path, {"start"});
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "ready"); }));
    kill(c.toGroup ? -tool.pid : tool.pid, c.signal);
    hwtest::ToolRun run = hwtest::finish(tool, true);
    EXPECT_EQ(run.status, 0) << c.recorded << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(hwtest::readText(dir / "signals"), c.recorded);
  }
}

// A word with a NUL byte cannot be handed to a program: refused, and
// nothing runs.
TEST(RunAndWait, NulByteRefused) {
  EXPECT_EQ(runAndWait({"true", {"a", std::string("b\0k", 3)}}),
            "fork/exec " + hw::lookPath("true").value_or("?") + ": invalid argument");
  TempDir dir;
  recorder(dir, "tar");
  writeFile(dir / "config.yml", "server:\n  backupDir: \"b\\0k\"\n");
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: fork/exec " + dir / "bin/tar" +
                         ": invalid argument\n");
  EXPECT_FALSE(hwtest::exists(dir / "tar.args"));
}

// Output that cannot be written does not stop the work: the program runs,
// and the failed write is reported once at the end.
TEST(Output, WriteErrors) {
  TempDir dir;
  recorder(dir, "tar");
  recorder(dir, "screen");
  writeFile(dir / "config.yml", "server:\n  screen: true\n");
  // Standard output on a pipe whose reader has gone, or on a full disk.
  const std::string closedPipe =
      "pipe(R, W) or die; close R; open(STDOUT, '>&', \\*W) or die; close W";
  const std::string fullDisk = "open(STDOUT, '>', '/dev/full') or die";
  struct Case {
    std::string setup;
    std::vector<std::string> words;
    const char* program;
    const char* error;
  };
  const Case cases[] = {
      {closedPipe, {"backup", "saves"}, "tar", "write error: broken pipe"},
      {closedPipe, {"start"}, "screen", "write error: broken pipe"},
      {fullDisk, {"backup", "full"}, "tar", "write error: no space left on device"},
      {fullDisk, {"stop"}, "screen", "write error: no space left on device"},
  };
  size_t tars = 0;
  size_t screens = 0;
  for (const Case& c : cases) {
    hwtest::ToolRun run = runWithPerl(dir, c.setup, c.words, {recordersFirst(dir)});
    EXPECT_EQ(run.status, 1) << c.words[0];
    EXPECT_EQ(hwtest::logMessage(run.err), c.error) << c.words[0];
    (std::string(c.program) == "tar" ? tars : screens) += 1;
    EXPECT_EQ(hwtest::recorded(dir, "tar").size(), tars) << c.words[0];
    EXPECT_EQ(hwtest::recorded(dir, "screen").size(), screens) << c.words[0];
  }
}
