// The tool's signal policy: what it notes when it starts, what it ignores and
// passes on while a child runs, what it does with a SIGTERM once the work has
// begun, and what a child starts with.
#pragma once

#include <csignal>
#include <span>
#include <string>
#include <sys/types.h>

namespace hw {

// Takes the tool's signals in hand, once, first thing: notes which of
// SIGINT, SIGQUIT, SIGHUP and SIGTERM the caller ignored, resets SIGCHLD to
// its default and ignores SIGPIPE. As PID 1 (a container's main process),
// which the kernel sends no signal that it has no handler for, those four
// get a handler that ends the tool as their default would have, with
// status 128 + the signal.
void takeSignals();

// Whether a SIGINT, SIGQUIT or SIGHUP with this si_code is passed on to the
// child: only one sent with kill(2) or sigqueue(3) to the tool alone. A
// terminal's own reaches the whole process group, the child included.
[[nodiscard]] bool passedOn(int siCode);

// From here to the end of the run a SIGTERM no longer ends the tool: one that
// comes while a child runs is passed on to the child; any other is noted, so
// that the run finishes what it began and reports it. A SIGTERM that the
// caller ignored stays ignored.
void holdTerm();

// Whether a SIGTERM has been noted since holdTerm, waiting (sleeping) up to
// millis for one. Never true when the caller ignored or blocked SIGTERM.
[[nodiscard]] bool termArrivedWithin(int millis);

// What every child starts with, for the spawner to apply: an empty signal
// mask, and SIGCHLD, SIGPIPE and every signal that the tool ignores while it
// waits reset to their defaults, unless the caller ignored them on purpose.
struct ChildSignals {
  sigset_t mask;
  sigset_t defaults;
};
ChildSignals childSignals();

// The tool's own dispositions while one child runs, put back when it goes
// out of scope: SIGINT, SIGQUIT and SIGHUP passed on to the child when sent
// to the tool alone (see passedOn), else ignored (a terminal sends them to
// the child too), unless they are blocked (held); SIGTERM passed on to the
// child. SIGTERM stays blocked but while the tool waits, so that one that
// comes while the child starts is passed on as soon as its process id is
// known.
struct WhileChildRuns {
  WhileChildRuns();
  ~WhileChildRuns();
  WhileChildRuns(const WhileChildRuns&) = delete;
  WhileChildRuns& operator=(const WhileChildRuns&) = delete;

  // The child that SIGTERM goes to from now on; a SIGTERM noted since
  // holdTerm reaches it at once.
  void started(pid_t child);
  // The child has ended: a SIGTERM from now on is only noted.
  void ended();
  // Lets SIGTERM through while the tool waits; never when the caller blocked it.
  void waiting(bool on);
  // In a process forked from the tool to do the running and waiting for it:
  // the signal mask from before this object, and no SIGTERM noted, since
  // the tool passes on every SIGTERM itself. The dispositions stay.
  void forked();

  sigset_t oldMask{};
  struct sigaction oldGroup[3] = {};
  bool changedGroup[3] = {};
  struct sigaction oldTerm = {};
};

// SIGINT, SIGQUIT and SIGHUP held back from hold() until the hold goes out
// of scope: blocked, so that work that must not be cut in two is done first,
// and one that came meanwhile then takes effect as it would have (the
// default ends the tool). A child still starts with its own dispositions.
struct GroupSignalHold {
  GroupSignalHold() = default;
  ~GroupSignalHold();
  GroupSignalHold(const GroupSignalHold&) = delete;
  GroupSignalHold& operator=(const GroupSignalHold&) = delete;

  void hold();
  // The first held signal that came and waits, or 0.
  [[nodiscard]] int arrived() const;

  bool held = false;
  sigset_t oldMask{};
};

// A signal's lower-case name, our own since strsignal's wording depends on
// the C library and the locale.
struct SignalName {
  int signal;
  const char* name;
};
std::span<const SignalName> signalNames();

// The name of a signal ("hangup", "killed"), or "signal N".
std::string signalName(int sig);

} // namespace hw
