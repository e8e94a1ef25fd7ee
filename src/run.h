// Run-and-wait: the one way the tool runs an outside program.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace hw {

// A program and its argument words, each handed to the child as one argument:
// no shell, no splitting, no quoting.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
  // The child's standard output, when not -1: a descriptor of the tool's
  // that it writes its result to (tar's archive). Else /dev/null.
  int output = -1;
};

// Where a program name leads: a name with "/" is used as given; otherwise the
// first regular file that the caller may run in the PATH entries that are
// absolute, in order; an empty or relative entry is passed over. Nothing
// when no such entry has it, or when PATH is not set.
[[nodiscard]] std::optional<std::string> lookPath(const std::string& name);

// What runAndWait waits for: the child alone, or the child and what it
// started and left behind (a compressor that tar started, which may still
// be writing when tar ends). For the latter a process of the tool's own,
// the keeper, runs the child and adopts its orphans (a child subreaper
// whose only child is that one), so no other process is ever waited for,
// signalled or named; the tool adopts only what the keeper leaves should it die.
enum class Wait { Child, Descendants };

// How a run ended; made by the named constructors below, each of which
// says what code holds for its end.
struct Outcome {
  enum class End { Exited, Signalled, NotFound, Refused, WaitFailed };
  End end = End::Exited;
  int code = 0; // the exit status, the signal, or an error number: see below
  bool core = false;
  std::string program;
  // With Wait::Descendants: those that still ran a grace period after the
  // child ended and that the keeper then ended, each "NAME (pid N)".
  std::vector<std::string> leftRunning;

  static Outcome exited(int status) { return {End::Exited, status, false, {}, {}}; }
  static Outcome signalled(int sig, bool core) { return {End::Signalled, sig, core, {}, {}}; }
  // No PATH entry has the program's name.
  static Outcome notFound(std::string name) {
    return {End::NotFound, 0, false, std::move(name), {}};
  }
  // The system would not run the program at path, for error.
  static Outcome refused(std::string path, int error) {
    return {End::Refused, error, false, std::move(path), {}};
  }
  static Outcome waitFailed(int error) { return {End::WaitFailed, error, false, {}, {}}; }

  bool exitedWith(int status) const { return end == End::Exited && code == status; }
};

// Runs the invocation with standard input, output (but for inv.output) and
// error on /dev/null and the tool's environment and working directory, and
// waits for it to end. While it runs, signals are taken as ChildWait says.
// A word holding a NUL byte is refused (EINVAL) and nothing runs. With Wait::Descendants,
// what the child left running gets a few seconds after it ended, on a
// monotonic clock (none once a SIGTERM came), then SIGTERM, then SIGKILL;
// seeing it needs /proc, without which it is not waited for.
[[nodiscard]] Outcome runAndWait(const Invocation& inv, Wait wait = Wait::Child);

// What went wrong, in the tool's words; nothing for exit status 0:
//   exec: "NAME": executable file not found in $PATH
//   fork/exec PATH: REASON
//   exit status N
//   signal: NAME[ (core dumped)]
//   wait: REASON
Status outcomeText(const Outcome& out);

// The outcome that a wait status stands for.
Outcome waitStatusOutcome(int status);

// The error text for a wait status that is not a clean exit 0; nothing for 0.
Status waitStatusText(int status);

// The program and its words separated by single spaces inside square
// brackets: "[screen -S name ...]".
std::string wordsText(const Invocation& inv);

} // namespace hw
