// The tool's signals: what it notes when it starts, and the one place where
// it takes them. SIGINT, SIGQUIT, SIGHUP and SIGTERM are taken
// synchronously (blocked, then read from a signalfd) wherever the tool
// waits: for a child, for its keeper's report, for a lock, for what tar
// left behind. What the tool does with each is one table, policyFor.
#pragma once

#include <csignal>
#include <sys/types.h>

namespace hw {

// Takes the tool's signals in hand, once, first thing: notes which of
// SIGINT, SIGQUIT, SIGHUP and SIGTERM the caller ignored or blocked (those
// stay the caller's: never taken, never counted as come), resets SIGCHLD
// to its default and ignores SIGPIPE. As PID 1 (a container's main
// process), which the kernel sends no signal that it has no handler for,
// the four are blocked from here on, and taken wherever the tool waits, and
// so is every other signal that tini passes on (SIGUSR1, SIGUSR2, SIGWINCH,
// SIGCONT, SIGTSTP, the real-time ones, ...: all but SIGCHLD, SIGKILL,
// SIGSTOP, the faults', SIGTTIN, SIGTTOU and SIGPIPE), to be passed on to
// the child that runs.
void takeSignals();

// From here to the end of the run a SIGTERM no longer ends the tool: it is
// blocked, passed on to a child that runs, else noted, so that the run
// finishes what it began and reports it.
void holdTerm();

// Where the tool is when a signal is taken.
enum class Phase {
  Working,   // no child of its own runs
  ChildRuns, // it waits for its child
  Grace,     // the keeper, after tar: it waits for what tar left behind
};

// What it does with one.
enum class Act {
  EndTool, // ends the tool as the signal's default would
  PassOn,  // sends it to the child's process group
  Note,    // noted, for the run to see: a SIGTERM, or any of the four in a grace
  Drop,    // PID 1's others, with no child to have them
  Wake,    // SIGCHLD: only a reason to look again
};

// The signal policy. Every child runs in a process group of its own, so
// that whoever sent a signal (a terminal to its foreground group, a
// process to the tool or to the tool's group) it reaches the tool alone,
// once, and the child gets it once, from the tool. A signal taken once the
// child has ended is acted on as Working says (Grace, in the keeper): it
// is never passed to a process that is gone. In a grace (the keeper, after
// tar) any of the four is noted, and cuts the grace short. PID 1's others
// are passed on while the child runs, and dropped otherwise.
[[nodiscard]] Act policyFor(int sig, Phase phase, bool termHeld);

// The signal noted and not yet passed on: a SIGTERM since holdTerm, or in
// the keeper's grace any of the four; 0 for none.
[[nodiscard]] int notedSignal();

// Waits up to millis for the tool's signals, acting on each that comes as
// policyFor says (the phase being Working or Grace); returns early once one
// has been taken, with all that wait then taken too.
void pauseForSignals(int millis, Phase phase);

// What every child starts with, for the spawner to apply: an empty signal
// mask, and SIGCHLD, SIGPIPE, SIGINT, SIGQUIT and SIGHUP at their defaults,
// but for those that the caller ignored on purpose (nohup).
struct ChildSignals {
  sigset_t mask;
  sigset_t defaults;
};
ChildSignals childSignals();

// The signals of one child's run, from before it starts until it has been
// waited for: blocked, so that none is lost between here and the child's
// start, and taken in the waits below. The mask is put back when it goes
// out of scope. What came before it, a pending one taken at its start,
// counts as having come before the child: it ends the tool, or is a noted
// SIGTERM, which the child then gets as soon as it runs. What comes after
// the child's end, until the mask is put back, is acted on as Working says
// (Grace, in the keeper).
struct ChildWait {
  ChildWait();
  ~ChildWait();
  ChildWait(const ChildWait&) = delete;
  ChildWait& operator=(const ChildWait&) = delete;

  // Waits until the child has ended, without reaping it, so that its
  // process id cannot be used again while a signal may still be passed on
  // to it. As PID 1, every orphan that ends meanwhile is reaped; only the
  // child's end ends the wait. The error number, or 0.
  [[nodiscard]] int awaitEnd(pid_t child);
  // Waits until fd can be read, passing signals on to child meanwhile.
  void awaitReadable(int fd, pid_t child);
  // In a process forked from the tool to run and wait for a child of its
  // own (the keeper): no SIGTERM noted, since the tool passes each on, and
  // what comes after its child's end is its grace's.
  static void forked();

  sigset_t oldMask{};

private:
  // At the first wait: what came before the child is dealt with.
  void begin(pid_t child);
  bool begun = false;
};

// SIGINT, SIGQUIT and SIGHUP held back from hold() until the hold goes out
// of scope, so that work that must not be cut in two is done first; one
// that came meanwhile then ends the tool, as it would have. A child still
// starts with its own dispositions, and one that comes while it runs is
// passed on to it as well; one that came before it stays the tool's alone.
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

} // namespace hw
