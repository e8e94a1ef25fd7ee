// Run-and-wait: the one way the tool runs an outside program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hw {

// A program and its argument words, each handed to the child as one argument:
// no shell, no splitting, no quoting.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
};

// Where a program name leads: a name with "/" is used as given; otherwise the
// first regular file with an execute bit in the PATH entries, in order (an
// empty entry is the current folder). Nothing when no entry has it, or when
// PATH is not set.
std::optional<std::string> lookPath(const std::string& name);

// What runAndWait waits for: the child alone, or the child and every process
// that it started, which the tool adopts as they are orphaned (a compressor
// that tar started and that may still be writing when tar ends).
enum class Wait { Child, Descendants };

// Runs the invocation with standard input, output and error on /dev/null and
// the tool's environment and working directory, and waits for it to end.
// While it runs, the signal policy of WhileChildRuns holds; then it reports
// what the child did. A word holding a NUL byte is refused with
// "fork/exec PATH: invalid argument" and nothing runs.
// Nothing on exit status 0; otherwise the error text:
//   exec: "NAME": executable file not found in $PATH
//   fork/exec PATH: REASON
//   exit status N
//   signal: NAME[ (core dumped)]
std::optional<std::string> runAndWait(const Invocation& inv, Wait wait = Wait::Child);

// The error text for a wait status that is not a clean exit 0; nothing for 0.
std::optional<std::string> waitStatusText(int status);

// The program and its words separated by single spaces inside square
// brackets: "[screen -S name ...]".
std::string wordsText(const Invocation& inv);

} // namespace hw
