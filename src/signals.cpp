#include "signals.h"

#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <unistd.h>

namespace hw {
namespace {

// The signals that a terminal sends to its whole foreground process group.
// A child gets them itself, so the tool ignores them while it waits.
const int kGroupSignals[] = {SIGINT, SIGQUIT, SIGHUP};
static_assert(std::size(kGroupSignals) ==
              sizeof(WhileChildRuns::oldGroup) / sizeof(WhileChildRuns::oldGroup[0]));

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

// Which of the signals the tool changes were ignored when it started: an
// ignore that the caller set on purpose (nohup) stays, for the tool and its
// children.
struct EntrySignals {
  bool taken = false;
  sigset_t ignored{};
};
EntrySignals atEntry;

bool ignoredOnEntry(int sig) { return sigismember(&atEntry.ignored, sig) == 1; }

// The child that SIGTERM is passed on to; 0 while none runs.
volatile sig_atomic_t runningChild = 0;
// A SIGTERM came while no child ran.
volatile sig_atomic_t termNoted = 0;

extern "C" void onGroup(int sig, siginfo_t* info, void* /*context*/) {
  int saved = errno;
  pid_t child = runningChild;
  if (child > 0 && info != nullptr && passedOn(info->si_code)) {
    static_cast<void>(kill(child, sig));
  }
  errno = saved;
}

// As PID 1, what the default action would do: end the process.
extern "C" void onDefaultForPid1(int sig) { _exit(128 + sig); }

extern "C" void onTerm(int /*sig*/) {
  int saved = errno;
  pid_t child = runningChild;
  if (child > 0) {
    // A child that has just ended needs it no more.
    static_cast<void>(kill(child, SIGTERM));
  } else {
    termNoted = 1;
  }
  errno = saved;
}

// The set calls, sigprocmask and sigaction fail only for a signal number or
// a "how" that is not valid, and the tool passes constants: their results
// are dropped here, and only here.
void addTo(sigset_t& set, int sig) { static_cast<void>(sigaddset(&set, sig)); }

sigset_t setOf(std::initializer_list<int> signals) {
  sigset_t set;
  static_cast<void>(sigemptyset(&set));
  for (int sig : signals) {
    addTo(set, sig);
  }
  return set;
}

void setMask(int how, const sigset_t* set, sigset_t* old) {
  static_cast<void>(sigprocmask(how, set, old));
}

sigset_t termSet() { return setOf({SIGTERM}); }

// SA_RESTART: a SIGTERM that is only noted must not fail the write or the
// wait that it interrupts.
void setAction(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction act = {};
  act.sa_handler = handler;
  act.sa_flags = SA_RESTART;
  act.sa_mask = setOf({});
  static_cast<void>(sigaction(sig, &act, old));
}

// A handler that gets the signal's sender (si_code), with SA_RESTART for the
// same reason.
void setInfoAction(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* old) {
  struct sigaction act = {};
  act.sa_sigaction = handler;
  act.sa_flags = SA_RESTART | SA_SIGINFO;
  act.sa_mask = setOf({});
  static_cast<void>(sigaction(sig, &act, old));
}

void putBack(int sig, const struct sigaction& old) {
  static_cast<void>(sigaction(sig, &old, nullptr));
}

struct sigaction actionOf(int sig) {
  struct sigaction now = {};
  static_cast<void>(sigaction(sig, nullptr, &now));
  return now;
}

} // namespace

void takeSignals() {
  if (atEntry.taken) {
    return;
  }
  atEntry.ignored = setOf({});
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    const struct sigaction old = actionOf(sig);
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) {
      addTo(atEntry.ignored, sig);
    }
  }
  // An ignored SIGCHLD, inherited through exec, would leave nothing to wait
  // for; a reader that went away must not stop the work half done.
  setAction(SIGCHLD, SIG_DFL, nullptr);
  setAction(SIGPIPE, SIG_IGN, nullptr);
  if (getpid() == 1) {
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
      if (!ignoredOnEntry(sig)) {
        setAction(sig, onDefaultForPid1, nullptr);
      }
    }
  }
  atEntry.taken = true;
}

bool passedOn(int siCode) { return siCode == SI_USER || siCode == SI_QUEUE; }

void holdTerm() {
  takeSignals();
  if (!ignoredOnEntry(SIGTERM)) {
    setAction(SIGTERM, onTerm, nullptr);
  }
}

bool termArrivedWithin(int millis) {
  const sigset_t term = termSet();
  sigset_t old;
  setMask(SIG_BLOCK, &term, &old);
  // Only a SIGTERM that our handler would have seen is ours to take.
  const bool ours = actionOf(SIGTERM).sa_handler == onTerm && sigismember(&old, SIGTERM) != 1;
  timespec wait{millis / 1000, (millis % 1000) * 1000000L};
  if (!ours) {
    // Woken early by another signal, the caller only looks again sooner.
    static_cast<void>(nanosleep(&wait, nullptr));
  } else if (termNoted == 0 && sigtimedwait(&term, nullptr, &wait) == SIGTERM) {
    termNoted = 1;
  }
  setMask(SIG_SETMASK, &old, nullptr);
  return ours && termNoted != 0;
}

ChildSignals childSignals() {
  ChildSignals c{setOf({}), setOf({SIGCHLD, SIGPIPE})};
  for (int sig : kGroupSignals) {
    if (!ignoredOnEntry(sig)) {
      addTo(c.defaults, sig);
    }
  }
  // SIGTERM may carry the tool's handler, which exec resets by itself.
  return c;
}

WhileChildRuns::WhileChildRuns() {
  takeSignals();
  const sigset_t term = termSet();
  setMask(SIG_BLOCK, &term, &oldMask);
  for (size_t i = 0; i < std::size(kGroupSignals); ++i) {
    // A blocked one waits for its holder; ignoring it would discard it.
    const int sig = kGroupSignals[i];
    if (!ignoredOnEntry(sig) && sigismember(&oldMask, sig) != 1) {
      setInfoAction(sig, onGroup, &oldGroup[i]);
      changedGroup[i] = true;
    }
  }
  if (!ignoredOnEntry(SIGTERM)) {
    setAction(SIGTERM, onTerm, &oldTerm);
  }
}

void WhileChildRuns::started(pid_t child) {
  runningChild = child;
  if (termNoted != 0) {
    termNoted = 0;
    // A child that has ended already needs it no more.
    static_cast<void>(kill(child, SIGTERM));
  }
}

void WhileChildRuns::ended() { runningChild = 0; }

void WhileChildRuns::forked() {
  runningChild = 0;
  termNoted = 0;
  setMask(SIG_SETMASK, &oldMask, nullptr);
}

void WhileChildRuns::waiting(bool on) {
  if (sigismember(&oldMask, SIGTERM) != 1) {
    const sigset_t term = termSet();
    setMask(on ? SIG_UNBLOCK : SIG_BLOCK, &term, nullptr);
  }
}

WhileChildRuns::~WhileChildRuns() {
  runningChild = 0;
  if (!ignoredOnEntry(SIGTERM)) {
    putBack(SIGTERM, oldTerm);
  }
  for (size_t i = 0; i < std::size(kGroupSignals); ++i) {
    if (changedGroup[i]) {
      putBack(kGroupSignals[i], oldGroup[i]);
    }
  }
  setMask(SIG_SETMASK, &oldMask, nullptr);
}

void GroupSignalHold::hold() {
  if (held) {
    return;
  }
  sigset_t group = setOf({});
  for (int sig : kGroupSignals) {
    addTo(group, sig);
  }
  setMask(SIG_BLOCK, &group, &oldMask);
  held = true;
}

int GroupSignalHold::arrived() const {
  sigset_t pending;
  if (!held || sigpending(&pending) != 0) {
    return 0;
  }
  for (int sig : kGroupSignals) {
    // One that the caller blocked is the caller's to take.
    if (sigismember(&pending, sig) == 1 && sigismember(&oldMask, sig) != 1 &&
        !ignoredOnEntry(sig)) {
      return sig;
    }
  }
  return 0;
}

GroupSignalHold::~GroupSignalHold() {
  if (held) {
    // One that came takes effect here.
    setMask(SIG_SETMASK, &oldMask, nullptr);
  }
}

std::span<const SignalName> signalNames() { return kSignalNames; }

std::string signalName(int sig) {
  for (const SignalName& s : kSignalNames) {
    if (s.signal == sig) {
      return s.name;
    }
  }
  return "signal " + std::to_string(sig);
}

} // namespace hw
