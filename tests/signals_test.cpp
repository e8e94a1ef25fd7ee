#include "signals.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "run.h"
#include "tool.h"

using hwtest::TempDir;
using hwtest::writeFile;

namespace {

extern "C" void dummyHandler(int /*sig*/) {}

} // namespace

// After a run the tool's dispositions and mask are as they were before it:
// what it ignores and passes on while a child runs stays with that child.
TEST(Signals, PutBackAfterRun) {
  const int watched[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
  struct sigaction handler = {};
  handler.sa_handler = dummyHandler;
  handler.sa_flags = SA_NODEFER | SA_ONSTACK;
  sigemptyset(&handler.sa_mask);
  sigaddset(&handler.sa_mask, SIGUSR2);
  sigaddset(&handler.sa_mask, SIGALRM);
  struct sigaction saved[std::size(watched)] = {};
  for (size_t i = 0; i < std::size(watched); ++i) {
    sigaction(watched[i], &handler, &saved[i]);
  }
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  sigprocmask(SIG_BLOCK, nullptr, &before);
  ASSERT_TRUE(hw::runAndWait({"true", {}}).exitedWith(0));
  for (int sig : watched) {
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, dummyHandler) << sig;
    EXPECT_EQ(now.sa_flags & (SA_NODEFER | SA_ONSTACK | SA_RESTART | SA_SIGINFO),
              SA_NODEFER | SA_ONSTACK)
        << sig;
    for (int other = 1; other < SIGRTMIN; ++other) {
      EXPECT_EQ(sigismember(&now.sa_mask, other), other == SIGUSR2 || other == SIGALRM ? 1 : 0)
          << sig << ", " << other;
    }
  }
  sigset_t after;
  sigprocmask(SIG_BLOCK, nullptr, &after);
  for (int sig = 1; sig < SIGRTMIN; ++sig) {
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  }
  sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
  for (size_t i = 0; i < std::size(watched); ++i) {
    sigaction(watched[i], &saved[i], nullptr);
  }
}

namespace {

using hwtest::recorder;
using hwtest::recordersFirst;
using hwtest::runWithPerl;

// A server for foreground starts that notes each SIGTERM, SIGINT, SIGQUIT or
// SIGHUP, takes a moment to save, and ends with status 0.
const char* const kPatientServer = "#!/bin/sh\n"
                                   "saving() { echo \"$1\" >> signals; sleep 0.3; echo saved >> "
                                   "signals; exit 0; }\n"
                                   "trap 'saving TERM' TERM\n"
                                   "trap 'saving INT' INT\n"
                                   "trap 'saving QUIT' QUIT\n"
                                   "trap 'saving HUP' HUP\n"
                                   "touch ready\n"
                                   "while :; do sleep 0.05; done\n";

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
  hwtest::tarRecorder(dir);
  recorder(dir, "screen");
  recorder(dir, "bash");
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  screenName: s\n  backupDir: out\n");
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
  writeFile(dir / "status", "#!/bin/bash\nexec grep ^Sig /proc/self/status > status.txt\n", 0755);
  writeFile(dir / "config.yml", "server:\n  serverExec: ./status\n");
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

// A foreground server gets each signal once and has time to save, whoever
// sent it: the tool alone with kill(2) (docker stop, podman kill, Nomad) or
// the tool's whole process group (a shell's hang-up to its jobs, a
// supervisor). The server runs in a group of its own, so the tool alone
// gets it, and passes it on. Either way the tool waits and reports what
// the server did: here, nothing.
TEST(Signals, ForegroundServerGetsEachSignalOnce) {
  struct Case {
    int signal;
    bool toGroup;
    const char* recorded;
  };
  const Case cases[] = {
      {SIGTERM, false, "TERM\nsaved\n"}, {SIGINT, false, "INT\nsaved\n"},
      {SIGQUIT, false, "QUIT\nsaved\n"}, {SIGHUP, false, "HUP\nsaved\n"},
      {SIGTERM, true, "TERM\nsaved\n"},  {SIGINT, true, "INT\nsaved\n"},
      {SIGQUIT, true, "QUIT\nsaved\n"},  {SIGHUP, true, "HUP\nsaved\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "server", kPatientServer, 0755);
    writeFile(dir / "config.yml", "server:\n  serverExec: ./server\n");
    hwtest::Started tool = hwtest::startTool(dir.path, {"start"});
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "ready"); }));
    kill(c.toGroup ? -tool.pid : tool.pid, c.signal);
    hwtest::ToolRun run = hwtest::finish(tool, hwtest::ItsGroup::Killed);
    EXPECT_EQ(run.status, 0) << c.recorded << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(hwtest::readText(dir / "signals"), c.recorded);
  }
}

// A SIGINT to the tool's whole group, again and again: the server gets it
// once every time (its group's signal used to reach it twice, now and then).
TEST(Signals, GroupSignalReachesTheServerOnceEveryTime) {
  std::string quick = kPatientServer;
  quick.replace(quick.find("sleep 0.3"), 9, "sleep 0.1");
  for (int i = 0; i < 50; ++i) {
    TempDir dir;
    writeFile(dir / "server", quick, 0755);
    writeFile(dir / "config.yml", "server:\n  serverExec: ./server\n");
    hwtest::Started tool = hwtest::startTool(dir.path, {"start"});
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "ready"); }));
    kill(-tool.pid, SIGINT);
    hwtest::ToolRun run = hwtest::finish(tool, hwtest::ItsGroup::Killed);
    ASSERT_EQ(hwtest::readText(dir / "signals"), "INT\nsaved\n") << "run " << i;
    EXPECT_EQ(run.status, 0) << "run " << i;
  }
}

// The same from a real terminal (a pty that script holds): its Ctrl-C and
// Ctrl-\ reach the server once, through the tool: the server is not in the
// terminal's foreground group.
TEST(Signals, TerminalSignalsReachTheServerOnce) {
  struct Case {
    const char* what;
    char typed;
    const char* recorded;
  };
  const Case cases[] = {
      {"Ctrl-C", '\x03', "INT\nsaved\n"},
      {"Ctrl-\\", '\x1c', "QUIT\nsaved\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "server", kPatientServer, 0755);
    writeFile(dir / "config.yml", "server:\n  serverExec: ./server\n");
    ASSERT_EQ(mkfifo((dir / "keys").c_str(), 0600), 0);
    hwtest::Started terminal = hwtest::startIn(
        dir.path, "sh",
        // exec: a shell that stayed to wait (dash does, for script's $SHELL -c)
        // would die of the Ctrl-\ itself and hang up the terminal.
        {"-c", "exec script -qfc \"exec '$0' start\" /dev/null <keys", HOSTWRIGHT_BIN});
    const int keys = open((dir / "keys").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(keys, 0);
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "ready"); }))
        << c.what << ": " << hwtest::readText(*terminal.io / "out")
        << hwtest::readText(*terminal.io / "err");
    ASSERT_EQ(write(keys, &c.typed, 1), 1);
    ASSERT_TRUE(hwtest::eventually([&] {
      return hwtest::readText(dir / "signals").find("saved") != std::string::npos;
    })) << c.what;
    close(keys);
    hwtest::finish(terminal, hwtest::ItsGroup::Killed);
    EXPECT_EQ(hwtest::readText(dir / "signals"), c.recorded) << c.what;
  }
}

// The whole policy, phase by phase: what each signal does before a child
// runs, while it runs, and in the keeper's grace after tar.
TEST(Signals, Policy) {
  using hw::Act;
  using hw::Phase;
  struct Case {
    int signal;
    Phase phase;
    bool termHeld;
    Act act;
  };
  const Case cases[] = {
      {SIGINT, Phase::Working, false, Act::EndTool},
      {SIGHUP, Phase::Working, true, Act::EndTool},
      {SIGTERM, Phase::Working, false, Act::EndTool},
      {SIGTERM, Phase::Working, true, Act::Note},
      // Whoever sent it, the child gets it from the tool alone.
      {SIGINT, Phase::ChildRuns, true, Act::PassOn},
      {SIGQUIT, Phase::ChildRuns, false, Act::PassOn},
      {SIGHUP, Phase::ChildRuns, false, Act::PassOn},
      {SIGTERM, Phase::ChildRuns, false, Act::PassOn},
      // In the keeper's grace each of the four cuts it short.
      {SIGTERM, Phase::Grace, true, Act::Note},
      {SIGINT, Phase::Grace, true, Act::Note},
      {SIGHUP, Phase::Grace, false, Act::Note},
      {SIGCHLD, Phase::ChildRuns, true, Act::Wake},
      {SIGCHLD, Phase::Working, false, Act::Wake},
      // PID 1's others: the child's alone.
      {SIGUSR1, Phase::ChildRuns, false, Act::PassOn},
      {SIGWINCH, Phase::ChildRuns, true, Act::PassOn},
      {SIGUSR2, Phase::Working, true, Act::Drop},
      {SIGWINCH, Phase::Grace, false, Act::Drop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hw::policyFor(c.signal, c.phase, c.termHeld), c.act)
        << c.signal << " " << static_cast<int>(c.phase) << " " << c.termHeld;
  }
}

// A signal that comes once the child has ended, as the tool reaps it
// (strace raises it as the tool enters that call), is the tool's: never
// passed to a process that is gone. A SIGTERM is noted, and the run ends
// as it would have; a SIGINT ends the tool, at once or, in a backup, once
// its hold is over.
TEST(Signals, SignalAfterTheChildsEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    const char* signal;
    const char* out;
    int status;
  };
  const Case cases[] = {
      {"start, SIGTERM", {"start"}, "TERM", "", 0},
      {"start, SIGINT", {"start"}, "INT", "", 128 + SIGINT},
      {"backup, SIGTERM", {"backup", "saves"}, "TERM", "Backing up saves\n", 0},
      {"backup, SIGINT", {"backup", "saves"}, "INT", "Backing up saves\n", 128 + SIGINT},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "server", "#!/bin/sh\nexit 0\n", 0755);
    writeFile(dir / "config.yml", "server:\n  serverExec: ./server\n  backupDir: out\n");
    recorder(dir, "tar", "printf archive\n");
    mkdir((dir / "out").c_str(), 0755);
    std::vector<std::string> words = {"-qq",
                                      "-o",
                                      "/dev/null",
                                      "-e",
                                      "trace=wait4",
                                      "-e",
                                      std::string("inject=wait4:signal=") + c.signal + ":when=1",
                                      HOSTWRIGHT_BIN};
    words.insert(words.end(), c.words.begin(), c.words.end());
    hwtest::ToolRun run =
        hwtest::runIn(dir.path, "strace", words, {recordersFirst(dir), hwtest::leaksUnchecked()});
    EXPECT_EQ(run.out, c.out) << c.what << ": " << run.err;
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    if (c.words[0] == "backup") {
      EXPECT_EQ(hwtest::outputOf("ls '" + dir / "out" + "' | grep -c '^SaveBackup'"), "1\n")
          << c.what;
    }
  }
}

// A SIGINT sent to the tool while its child is being started (the exec
// held up for a second and a half) reaches the child once it runs.
TEST(Signals, SignalDuringTheChildsStart) {
  TempDir dir;
  writeFile(dir / "server", kPatientServer, 0755);
  writeFile(dir / "config.yml", "server:\n  serverExec: ./server\n");
  // The first execve traced after the tool's own is bash's.
  hwtest::Started traced =
      hwtest::startIn(dir.path, "strace",
                      {"-f", "-qq", "-o", "/dev/null", "-e", "trace=execve", "-e",
                       "inject=execve:delay_enter=1500000:when=1", HOSTWRIGHT_BIN, "start"},
                      {hwtest::leaksUnchecked()});
  pid_t tool = 0;
  ASSERT_TRUE(hwtest::eventually([&] {
    const std::vector<pid_t> kids = hwtest::childrenOf(traced.pid);
    tool = kids.empty() ? 0 : kids[0];
    // The tool's own child, still in its exec.
    return tool > 0 && !hwtest::childrenOf(tool).empty();
  }));
  ASSERT_FALSE(hwtest::exists(dir / "ready"));
  kill(tool, SIGINT);
  // bash gets it before it has run the server, and ends by it, as it would
  // have from a terminal.
  EXPECT_TRUE(hwtest::eventually([&] { return hwtest::ended(traced); })) << "the signal was lost";
  hwtest::ToolRun run = hwtest::finish(traced, hwtest::ItsGroup::Killed);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(hwtest::logMessage(run.err), "Failed to start server: signal: interrupt") << run.err;
}

namespace {

// The tool as PID 1 of a PID namespace of its own, as a container's main
// process: unshare's child. Its pid as seen from here, once it runs.
pid_t pid1Of(const hwtest::Started& unshare) {
  pid_t found = 0;
  hwtest::eventually([&] {
    const std::vector<pid_t> kids = hwtest::childrenOf(unshare.pid);
    found = kids.empty() ? 0 : kids[0];
    return found > 0;
  });
  return found;
}

// How many of the process's children are zombies, not yet reaped.
int zombiesOf(pid_t pid) {
  const std::vector<pid_t> kids = hwtest::childrenOf(pid);
  return static_cast<int>(std::count_if(kids.begin(), kids.end(), hwtest::zombie));
}

// "start" of the server in dir/server, by the tool as PID 1 of a PID
// namespace of its own: unshare, whose child the tool is.
hwtest::Started startAsPid1(const TempDir& dir) {
  writeFile(dir / "config.yml", "server:\n  serverExec: ./server\n");
  return hwtest::startIn(dir.path, "unshare",
                         {"--pid", "--fork", "--mount-proc", HOSTWRIGHT_BIN, "start"});
}

} // namespace

// As PID 1, the tool acts on the signals it means to: SIGINT, SIGQUIT and
// SIGHUP sent to it (podman kill -s INT, Nomad's default) reach the
// foreground server, which saves, and the run ends with its status 0.
TEST(Signals, AsPid1SignalsReachTheServer) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a PID namespace needs root";
  }
  const std::pair<int, const char*> cases[] = {
      {SIGINT, "INT\nsaved\n"},
      {SIGQUIT, "QUIT\nsaved\n"},
      {SIGHUP, "HUP\nsaved\n"},
      {SIGTERM, "TERM\nsaved\n"},
  };
  for (const auto& [sig, recorded] : cases) {
    TempDir dir;
    writeFile(dir / "server", kPatientServer, 0755);
    hwtest::Started unshare = startAsPid1(dir);
    const pid_t pid1 = pid1Of(unshare);
    ASSERT_GT(pid1, 0);
    ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "ready"); })) << sig;
    kill(pid1, sig);
    hwtest::ToolRun run = hwtest::finish(unshare, hwtest::ItsGroup::Killed);
    EXPECT_EQ(run.status, 0) << sig << ": " << run.err;
    EXPECT_EQ(hwtest::readText(dir / "signals"), recorded) << sig;
  }
}

// As PID 1, which the kernel sends nothing that it does not handle, every
// other signal that the server may want reaches it too: SIGUSR1, SIGUSR2,
// SIGWINCH, a real-time one; then a SIGTERM still saves.
TEST(Signals, AsPid1EverySignalReachesTheServer) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a PID namespace needs root";
  }
  TempDir dir;
  writeFile(dir / "server",
            "#!/bin/bash\n"
            "for s in USR1 USR2 WINCH RTMIN+3; do trap \"echo $s >> signals\" \"$s\"; done\n"
            "trap 'echo TERM >> signals; echo saved >> signals; exit 0' TERM\n"
            "touch ready\n"
            "while :; do sleep 0.05; done\n",
            0755);
  hwtest::Started unshare = startAsPid1(dir);
  const pid_t pid1 = pid1Of(unshare);
  ASSERT_GT(pid1, 0);
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "ready"); }));
  std::string expected;
  for (const auto& [sig, name] :
       {std::pair{SIGUSR1, "USR1"}, std::pair{SIGUSR2, "USR2"}, std::pair{SIGWINCH, "WINCH"},
        std::pair{SIGRTMIN + 3, "RTMIN+3"}}) {
    kill(pid1, sig);
    expected += std::string(name) + "\n";
    EXPECT_TRUE(hwtest::eventually([&] { return hwtest::readText(dir / "signals") == expected; }))
        << name << ": " << hwtest::readText(dir / "signals");
  }
  kill(pid1, SIGTERM);
  hwtest::ToolRun run = hwtest::finish(unshare, hwtest::ItsGroup::Killed);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(hwtest::readText(dir / "signals"), expected + "TERM\nsaved\n");
}

// As PID 1, every orphan that the server leaves is reaped while the tool
// waits: no zombies pile up.
TEST(Signals, AsPid1OrphansReaped) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a PID namespace needs root";
  }
  TempDir dir;
  // Two hundred orphans, one after the other, then a pause to count.
  writeFile(dir / "server",
            "#!/bin/sh\n"
            "i=0; while [ $i -lt 200 ]; do (true &); i=$((i + 1)); done\n"
            "touch ready\nsleep 1\n",
            0755);
  hwtest::Started unshare = startAsPid1(dir);
  const pid_t pid1 = pid1Of(unshare);
  ASSERT_GT(pid1, 0);
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "ready"); }));
  usleep(300000);
  EXPECT_LE(zombiesOf(pid1), 2);
  hwtest::ToolRun run = hwtest::finish(unshare, hwtest::ItsGroup::Killed);
  EXPECT_EQ(run.status, 0) << run.err;
}

// As PID 1, the server's own end is the one reported, whatever orphans end
// around it: here the server ends with status 3 among a hundred of them.
TEST(Signals, AsPid1TheServersOwnEnd) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a PID namespace needs root";
  }
  TempDir dir;
  writeFile(dir / "server",
            "#!/bin/sh\n"
            "i=0; while [ $i -lt 100 ]; do (sleep 0.2 &); i=$((i + 1)); done\n"
            "sleep 0.1\nexit 3\n",
            0755);
  writeFile(dir / "config.yml", "server:\n  serverExec: ./server\n");
  hwtest::ToolRun run = hwtest::runIn(dir.path, "unshare",
                                      {"--pid", "--fork", "--mount-proc", HOSTWRIGHT_BIN, "start"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(hwtest::logMessage(run.err), "Failed to start server: exit status 3") << run.err;
}

// As PID 1, an orphan that comes to it while a backup's tar runs (a
// process started in the container from outside, podman exec's) is reaped
// while the tool waits for tar's report: no zombie stays.
TEST(Signals, AsPid1ReapsWhileTarRuns) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a PID namespace needs root";
  }
  TempDir dir;
  recorder(dir, "tar", ": > tar-started\nsleep 2\nprintf archive\n");
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  backupDir: out\n");
  hwtest::Started unshare = hwtest::startIn(
      dir.path, "unshare", {"--pid", "--fork", "--mount-proc", HOSTWRIGHT_BIN, "backup", "saves"},
      {recordersFirst(dir)});
  const pid_t pid1 = pid1Of(unshare);
  ASSERT_GT(pid1, 0);
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "tar-started"); }));
  // Its parent gone at once, the sleep is PID 1's, and ends soon after.
  hwtest::ToolRun entered = hwtest::runIn(
      dir.path, "nsenter", {"-t", std::to_string(pid1), "-p", "--", "sh", "-c", "(sleep 0.1 &)"});
  ASSERT_EQ(entered.status, 0) << entered.err;
  usleep(1000000);
  EXPECT_EQ(zombiesOf(pid1), 0);
  hwtest::ToolRun run = hwtest::finish(unshare, hwtest::ItsGroup::Killed);
  EXPECT_EQ(run.status, 0) << run.err;
}

// As PID 1 a SIGTERM while config.yml is read (strace raises it as the
// file is opened) is kept blocked, not dropped as the kernel drops what PID
// 1 does not handle: the backup then takes it as one that came before tar,
// and tar never runs.
TEST(Signals, AsPid1TermWhileTheConfigIsRead) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a PID namespace needs root";
  }
  TempDir dir;
  hwtest::tarRecorder(dir);
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  backupDir: out\n");
  hwtest::ToolRun run =
      hwtest::runIn(dir.path, "strace",
                    {"-f", "-qq", "-o", "/dev/null", "-P", "config.yml", "-e", "trace=openat", "-e",
                     "inject=openat:signal=TERM:when=1", "unshare", "--pid", "--fork",
                     "--mount-proc", HOSTWRIGHT_BIN, "backup", "saves"},
                    {recordersFirst(dir), hwtest::leaksUnchecked()});
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: signal: terminated\n") << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(hwtest::recorded(dir, "tar").empty());
}

// As PID 1, while a backup waits for another's lock: SIGINT, SIGQUIT and
// SIGHUP end the tool as their defaults would (128 plus the signal), a
// SIGTERM ends the wait with its message, a SIGHUP that the caller ignored
// stays ignored (the backup is made once the lock is free); tar never runs
// in the others.
TEST(Signals, AsPid1WhileWaitingForTheLock) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a PID namespace needs root";
  }
  struct Case {
    int signal;
    const char* setup; // perl's, before it becomes the tool
    int status;
    const char* out;
  };
  const Case cases[] = {
      {SIGINT, "", 130, "Backing up saves\n"},
      {SIGQUIT, "", 131, "Backing up saves\n"},
      {SIGHUP, "", 129, "Backing up saves\n"},
      {SIGTERM, "", 1, "Backing up saves\nBackup Failed: signal: terminated\n"},
      {SIGHUP, "$SIG{HUP} = 'IGNORE'; ", 0, "Backing up saves\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    hwtest::tarRecorder(dir);
    mkdir((dir / "out").c_str(), 0755);
    writeFile(dir / "config.yml", "server:\n  backupDir: out\n");
    int held = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    hwtest::Started unshare =
        hwtest::startIn(dir.path, "unshare",
                        {"--pid", "--fork", "--mount-proc", "perl", "-e",
                         std::string(c.setup) + "exec @ARGV", HOSTWRIGHT_BIN, "backup", "saves"},
                        {recordersFirst(dir)});
    const pid_t pid1 = pid1Of(unshare);
    ASSERT_GT(pid1, 0);
    ASSERT_TRUE(hwtest::eventually(
        [&] { return hwtest::readText(*unshare.io / "out") == "Backing up saves\n"; }));
    usleep(200000);
    kill(pid1, c.signal);
    usleep(300000);
    close(held);
    hwtest::ToolRun run = hwtest::finish(unshare, hwtest::ItsGroup::Killed);
    EXPECT_EQ(run.status, c.status) << c.signal << c.setup << run.err;
    EXPECT_EQ(run.out, c.out) << c.signal << c.setup;
    EXPECT_EQ(hwtest::recorded(dir, "tar").size(), c.status == 0 ? 1U : 0U) << c.signal << c.setup;
  }
}

// A SIGTERM that comes after the child ended changes nothing: here stop has
// typed /quit and waits to write its lines into a full pipe; it still writes
// them all and ends with status 0.
TEST(Signals, TermAfterTheChildChangesNothing) {
  TempDir dir;
  recorder(dir, "screen");
  writeFile(dir / "config.yml", "server:\n  screenName: s\n");
  hwtest::Started tool =
      hwtest::startWithPerl(dir, hwtest::stdoutFullForASecond(), {"stop"}, {recordersFirst(dir)});
  ASSERT_TRUE(hwtest::eventually([&] { return hwtest::exists(dir / "screen.args"); }));
  usleep(200000);
  kill(tool.pid, SIGTERM);
  hwtest::ToolRun run = hwtest::finish(tool);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string lines = "Server in screen s stopped\nWaiting for server to shutdown\r\n";
  EXPECT_EQ(hwtest::drainedTail(dir, lines.size()), lines);
}

// A SIGTERM that comes before screen starts (here while the first message
// waits in a full pipe) is held for start as for a backup: screen gets it
// once it runs, and the start fails by that signal.
TEST(Signals, TermBeforeScreenStarts) {
  TempDir dir;
  recorder(dir, "screen", "sleep 5\n");
  writeFile(dir / "config.yml", "server:\n  screen: true\n  screenName: s\n");
  hwtest::Started tool =
      hwtest::startWithPerl(dir, hwtest::stdoutFullForASecond(), {"start"}, {recordersFirst(dir)});
  usleep(300000);
  kill(tool.pid, SIGTERM);
  hwtest::ToolRun run = hwtest::finish(tool, hwtest::ItsGroup::Killed);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(hwtest::logMessage(run.err), "Failed to start server: signal: terminated");
}
