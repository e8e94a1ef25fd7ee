#include "signals.h"

#include <cerrno>
#include <initializer_list>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hw {
namespace {

// The signals that a terminal sends to its whole foreground process group.
const int kGroupSignals[] = {SIGINT, SIGQUIT, SIGHUP};

// What PID 1 passes on beyond those four, as tini does: every signal but
// SIGCHLD, those the kernel keeps (SIGKILL, SIGSTOP), those that a fault
// raises in the process itself (SIGSEGV and the like), the terminal's
// SIGTTIN and SIGTTOU, SIGPIPE (ignored, so that a write fails instead),
// and the C library's own real-time two; the real-time ones from
// SIGRTMIN on are added where the set is made.
const int kPassedByPid1[] = {SIGUSR1, SIGUSR2, SIGALRM,   SIGSTKFLT, SIGCONT,  SIGTSTP, SIGURG,
                             SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,   SIGWINCH, SIGIO,   SIGPWR};

bool isOneOfTheFour(int sig) {
  return sig == SIGINT || sig == SIGQUIT || sig == SIGHUP || sig == SIGTERM;
}

// What the caller left the tool: an ignore set on purpose (nohup) stays,
// for the tool and its children, and a signal blocked on purpose is the
// caller's to take.
struct CallerSignals {
  bool taken = false;
  bool pid1 = false;
  sigset_t ignored{};
  sigset_t blocked{};
};
CallerSignals caller;

bool termHeld = false;  // holdTerm: a SIGTERM is noted, not the tool's end
int noted = 0;          // a signal noted and not yet passed on, or 0
bool groupHeld = false; // a GroupSignalHold holds SIGINT, SIGQUIT, SIGHUP
int heldCame = 0;       // the first of them taken meanwhile, or 0
int signalFd = -1;      // the tool's one signalfd, made when first needed
// What a signal is taken in once the child has ended: the keeper's grace,
// or the tool's work.
Phase afterChild = Phase::Working;

bool isMember(const sigset_t& set, int sig) { return sigismember(&set, sig) == 1; }

// Whether the tool ever takes this signal: not one the caller kept.
bool mayTake(int sig) { return !isMember(caller.ignored, sig) && !isMember(caller.blocked, sig); }

// The set calls and sigprocmask fail only for a signal number or a "how"
// that is not valid, and the tool passes constants: their results are
// dropped here, and only here.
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

sigset_t maskNow() {
  sigset_t now;
  setMask(SIG_BLOCK, nullptr, &now);
  return now;
}

void setDisposition(int sig, void (*handler)(int)) {
  struct sigaction act = {};
  act.sa_handler = handler;
  act.sa_mask = setOf({});
  static_cast<void>(sigaction(sig, &act, nullptr));
}

// Those of the signals that the tool ever takes.
sigset_t mayTakeOf(std::initializer_list<int> signals) {
  sigset_t set = setOf({});
  for (int sig : signals) {
    if (mayTake(sig)) {
      addTo(set, sig);
    }
  }
  return set;
}

// The others that PID 1 takes to pass on: those the caller left it.
sigset_t pid1Extras() {
  sigset_t set = setOf({});
  if (!caller.pid1) {
    return set;
  }
  for (int sig : kPassedByPid1) {
    if (mayTake(sig)) {
      addTo(set, sig);
    }
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (mayTake(sig)) {
      addTo(set, sig);
    }
  }
  return set;
}

// What the tool takes in a wait: its four signals, but the group signals
// while a hold keeps them for later and no child runs, SIGCHLD, and as
// PID 1 the others that it passes on.
sigset_t waitSet(Phase phase) {
  sigset_t set = groupHeld && phase == Phase::Working
                     ? mayTakeOf({SIGTERM})
                     : mayTakeOf({SIGINT, SIGQUIT, SIGHUP, SIGTERM});
  addTo(set, SIGCHLD);
  const sigset_t extras = pid1Extras();
  sigset_t both;
  static_cast<void>(sigorset(&both, &set, &extras));
  return both;
}

// Those of them that are blocked now; the others take their own course.
sigset_t waitSetBlocked(Phase phase) {
  const sigset_t all = waitSet(phase);
  const sigset_t blocked = maskNow();
  sigset_t set;
  static_cast<void>(sigandset(&set, &all, &blocked));
  return set;
}

// As the signal's default would: the tool ends by it. PID 1 has no
// default, and ends with 128 + the signal.
[[noreturn]] void endTool(int sig) {
  if (!caller.pid1) {
    setDisposition(sig, SIG_DFL);
    const sigset_t only = setOf({sig});
    static_cast<void>(raise(sig));
    setMask(SIG_UNBLOCK, &only, nullptr);
  }
  _exit(128 + sig);
}

// Whether the child has ended (it is left unreaped), or the error number
// of the wait in err.
bool endedUnreaped(pid_t child, int& err) {
  while (true) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == child;
    }
    if (errno != EINTR) {
      err = errno;
      return true;
    }
  }
}

// Whether the child has ended, or was never there: too late to pass it a
// signal.
bool childEnded(pid_t child) {
  int err = 0;
  return child <= 0 || endedUnreaped(child, err);
}

// To the child's process group, the child and what it started, as a
// terminal sends to its job; to the child alone should it have none.
void passTo(pid_t child, int sig) {
  if (kill(-child, sig) != 0) {
    static_cast<void>(kill(child, sig));
  }
}

void carryOut(int sig, Phase phase, pid_t child) {
  Act act = policyFor(sig, phase, termHeld);
  if (act == Act::PassOn && childEnded(child)) {
    // Too late for the child: the tool's, as the run goes on without it.
    act = policyFor(sig, afterChild, termHeld);
  }
  if (groupHeld && sig != SIGTERM && isOneOfTheFour(sig)) {
    // The child still has it; the tool ends by it once the hold is over.
    if (heldCame == 0) {
      heldCame = sig;
    }
    if (act == Act::EndTool) {
      return;
    }
  }
  switch (act) {
  case Act::EndTool:
    endTool(sig);
  case Act::PassOn:
    passTo(child, sig);
    return;
  case Act::Note:
    noted = sig;
    return;
  case Act::Drop:
  case Act::Wake:
    return;
  }
}

// The one place where signals are taken: waits up to millis (-1: no
// bound) for one of the signals that the tool takes now, or for fd (when
// not -1) to be readable, and acts on the signal taken. Whether one was.
bool takeOne(Phase phase, pid_t child, int fd, int millis, bool& readable) {
  const sigset_t set = waitSetBlocked(phase);
  const int made =
      signalFd < 0 ? signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK) : signalfd(signalFd, &set, 0);
  readable = false;
  if (made < 0) {
    // No signalfd (out of descriptors): a look for a signal every moment.
    constexpr int kSliceMillis = 20;
    pollfd p{fd, POLLIN, 0};
    const int slice = millis < 0 || millis > kSliceMillis ? kSliceMillis : millis;
    readable = poll(&p, fd < 0 ? 0 : 1, slice) > 0;
    siginfo_t info{};
    const timespec none{0, 0};
    const int sig = sigtimedwait(&set, &info, &none);
    if (sig > 0) {
      carryOut(sig, phase, child);
    }
    return sig > 0;
  }
  signalFd = made;
  pollfd p[2] = {{signalFd, POLLIN, 0}, {fd, POLLIN, 0}};
  if (poll(p, fd < 0 ? 1 : 2, millis) <= 0) {
    return false;
  }
  readable = fd >= 0 && p[1].revents != 0;
  signalfd_siginfo info{};
  if ((p[0].revents & POLLIN) == 0 || read(signalFd, &info, sizeof info) != sizeof info) {
    return false;
  }
  carryOut(static_cast<int>(info.ssi_signo), phase, child);
  return true;
}

// Takes every signal that waits now.
void takePending(Phase phase, pid_t child) {
  bool readable = false;
  while (takeOne(phase, child, -1, 0, readable)) {
  }
}

// A held group signal that came before the child is not the child's: it
// is taken here and only recorded, to end the tool at the hold's end (the
// child runs on), as one that comes while the child runs is passed on and
// recorded too.
void keepHeldForLater() {
  if (!groupHeld) {
    return;
  }
  const sigset_t group = mayTakeOf({SIGINT, SIGQUIT, SIGHUP});
  const timespec none{0, 0};
  int sig = 0;
  while ((sig = sigtimedwait(&group, nullptr, &none)) > 0) {
    heldCame = heldCame != 0 ? heldCame : sig;
  }
}

// A SIGTERM noted before the child ran reaches it now, once.
void passNotedTerm(pid_t child) {
  if (noted == SIGTERM) {
    noted = 0;
    passTo(child, SIGTERM);
  }
}

// As PID 1: reaps every orphan that has ended; whether the child has (it
// is left unreaped), or the error number of the wait in err.
bool reapOrphansUntil(pid_t child, int& err) {
  while (true) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) {
        continue;
      }
      err = errno;
      return true;
    }
    if (info.si_pid == 0) {
      return false;
    }
    if (info.si_pid == child) {
      return true;
    }
    static_cast<void>(waitpid(info.si_pid, nullptr, WNOHANG));
  }
}

// Whether the child has ended (it is left unreaped), or the error number
// of the wait in err.
bool hasEnded(pid_t child, int& err) {
  return caller.pid1 ? reapOrphansUntil(child, err) : endedUnreaped(child, err);
}

} // namespace

void takeSignals() {
  if (caller.taken) {
    return;
  }
  caller.taken = true;
  caller.pid1 = getpid() == 1;
  caller.ignored = setOf({});
  caller.blocked = setOf({});
  const sigset_t blocked = maskNow();
  // Nothing allocated here: the tool may start with little memory.
  const auto note = [&blocked](int sig) {
    struct sigaction old = {};
    static_cast<void>(sigaction(sig, nullptr, &old));
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) {
      addTo(caller.ignored, sig);
    }
    if (isMember(blocked, sig)) {
      addTo(caller.blocked, sig);
    }
  };
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    note(sig);
  }
  if (caller.pid1) {
    for (int sig : kPassedByPid1) {
      note(sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
      note(sig);
    }
  }
  // An ignored SIGCHLD, inherited through exec, would leave nothing to wait
  // for; a reader that went away must not stop the work half done.
  setDisposition(SIGCHLD, SIG_DFL);
  setDisposition(SIGPIPE, SIG_IGN);
  if (caller.pid1) {
    const sigset_t four = mayTakeOf({SIGINT, SIGQUIT, SIGHUP, SIGTERM});
    const sigset_t extras = pid1Extras();
    setMask(SIG_BLOCK, &four, nullptr);
    setMask(SIG_BLOCK, &extras, nullptr);
  }
}

void holdTerm() {
  takeSignals();
  if (mayTake(SIGTERM)) {
    termHeld = true;
    const sigset_t term = setOf({SIGTERM});
    setMask(SIG_BLOCK, &term, nullptr);
  }
}

Act policyFor(int sig, Phase phase, bool held) {
  if (sig == SIGCHLD) {
    return Act::Wake;
  }
  // The others that PID 1 takes are the child's alone: with none, they
  // come to nothing, as the kernel would have them.
  if (!isOneOfTheFour(sig)) {
    return phase == Phase::ChildRuns ? Act::PassOn : Act::Drop;
  }
  switch (phase) {
  case Phase::Working:
    return sig == SIGTERM && held ? Act::Note : Act::EndTool;
  case Phase::ChildRuns:
    return Act::PassOn;
  case Phase::Grace:
    break;
  }
  return Act::Note;
}

int notedSignal() { return noted; }

void pauseForSignals(int millis, Phase phase) {
  bool readable = false;
  if (takeOne(phase, 0, -1, millis, readable)) {
    takePending(phase, 0);
  }
}

ChildSignals childSignals() {
  ChildSignals c{setOf({}), setOf({SIGCHLD, SIGPIPE})};
  for (int sig : kGroupSignals) {
    if (!isMember(caller.ignored, sig)) {
      addTo(c.defaults, sig);
    }
  }
  // SIGTERM is at its default already, or ignored by the caller.
  return c;
}

ChildWait::ChildWait() {
  takeSignals();
  const sigset_t set = waitSet(Phase::ChildRuns);
  setMask(SIG_BLOCK, &set, &oldMask);
  takePending(Phase::Working, 0);
}

void ChildWait::begin(pid_t child) {
  if (!begun) {
    begun = true;
    keepHeldForLater();
  }
  passNotedTerm(child);
}

int ChildWait::awaitEnd(pid_t child) {
  begin(child);
  int err = 0;
  while (!hasEnded(child, err)) {
    bool readable = false;
    static_cast<void>(takeOne(Phase::ChildRuns, child, -1, -1, readable));
  }
  return err;
}

void ChildWait::awaitReadable(int fd, pid_t child) {
  begin(child);
  bool readable = false;
  while (true) {
    static_cast<void>(takeOne(Phase::ChildRuns, child, fd, -1, readable));
    int err = 0;
    if (readable || (caller.pid1 && reapOrphansUntil(child, err))) {
      return;
    }
  }
}

void ChildWait::forked() {
  noted = 0;
  heldCame = 0;
  afterChild = Phase::Grace;
  // The tool's signalfd shares its mask with the tool: the keeper makes
  // its own.
  if (signalFd >= 0) {
    static_cast<void>(close(signalFd));
    signalFd = -1;
  }
}

ChildWait::~ChildWait() {
  takePending(afterChild, 0);
  setMask(SIG_SETMASK, &oldMask, nullptr);
}

void GroupSignalHold::hold() {
  if (held) {
    return;
  }
  takeSignals();
  const sigset_t group = mayTakeOf({SIGINT, SIGQUIT, SIGHUP});
  setMask(SIG_BLOCK, &group, &oldMask);
  groupHeld = true;
  held = true;
}

int GroupSignalHold::arrived() const {
  sigset_t pending;
  if (!held) {
    return 0;
  }
  if (heldCame != 0) {
    return heldCame;
  }
  if (sigpending(&pending) != 0) {
    return 0;
  }
  for (int sig : kGroupSignals) {
    if (isMember(pending, sig) && mayTake(sig)) {
      return sig;
    }
  }
  return 0;
}

GroupSignalHold::~GroupSignalHold() {
  if (held) {
    groupHeld = false;
    // One that came takes effect here.
    if (heldCame != 0) {
      endTool(heldCame);
    }
    takePending(Phase::Working, 0);
    setMask(SIG_SETMASK, &oldMask, nullptr);
  }
}

} // namespace hw
