#include "signal_names.h"

#include <csignal>
#include <gtest/gtest.h>
#include <set>

// Every standard signal has the name that messages print, each its own; a
// number without a name is said as a number.
TEST(SignalNames, Table) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
      {SIGSTKFLT, "stack fault"},
      {SIGCHLD, "child exited"},
      {SIGCONT, "continued"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
      {SIGWINCH, "window changed"},
      {SIGIO, "I/O possible"},
      {SIGPWR, "power failure"},
      {SIGSYS, "bad system call"},
  };
  std::set<int> signals;
  for (const Case& c : cases) {
    EXPECT_EQ(hw::signalName(c.signal), c.name) << c.signal;
    signals.insert(c.signal);
  }
  // 32 and 33 are the C library's own, never sent to a child of ours.
  for (int sig = 1; sig < 32; ++sig) {
    EXPECT_EQ(signals.count(sig), 1U) << sig;
  }
  std::set<int> listed;
  for (const hw::SignalName& s : hw::signalNames()) {
    EXPECT_TRUE(listed.insert(s.signal).second) << s.signal;
  }
  EXPECT_EQ(listed, signals);
  EXPECT_EQ(hw::signalName(200), "signal 200");
}
