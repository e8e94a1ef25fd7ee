/*
 * Maps signal numbers to fixed names through one constant table, which signalNames exposes whole
 * and signalName searches for a single number.
 */
#include "signal_names.h"

#include <csignal>

namespace hw {
namespace {

// Keyed by macro, not by position, because some numbers differ between architectures. The order is
// free while each number appears once: the first match wins.
const SignalName kSignalNames[] = {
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

} // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const SignalName> signalNames() { return kSignalNames; }

std::string signalName(int sig) {
  for (const SignalName& s : kSignalNames) {
    if (s.signal == sig) {
      return s.name;
    }
  }
  // Real-time signals, for example, have no entry: 40 gives "signal 40".
  return "signal " + std::to_string(sig);
}

} // namespace hw
