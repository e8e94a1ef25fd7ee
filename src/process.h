// What a run of an outside program is and how it ended: the plain types
// that run-and-wait, spawning and the keeper share, below all of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hw {

// A program and its argument words, each handed to the child as one argument:
// no shell, no splitting, no quoting.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
  // The child's standard output, when not -1: a descriptor of the tool's
  // that it writes its result to (tar's archive). Else /dev/null.
  int output = -1;
  // The child's standard input, when not -1: a descriptor of the tool's
  // that it reads (a game's archive that root read and checked). Else
  // /dev/null.
  int input = -1;
};

// How a run ended; made by the named constructors below, each of which
// says what code holds for its end.
struct Outcome {
  enum class End { Exited, Signalled, NotFound, Refused, WaitFailed };
  End end = End::Exited;
  int code = 0; // the exit status, the signal, or an error number: see below
  bool core = false;
  std::string program;
  // Of a kept run (the keeper's): those that still ran a grace period after the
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

// The outcome that a wait status stands for.
Outcome waitStatusOutcome(int status);

} // namespace hw
