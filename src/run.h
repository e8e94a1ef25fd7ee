// Run-and-wait: the one way the tool runs an outside program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "result.h"

namespace hw {

// What runAndWait waits for: the child alone, or the child and what it
// started and left behind (a compressor that tar started, which may still
// be writing when tar ends). For the latter a process of the tool's own,
// the keeper, runs the child and adopts its orphans (a child subreaper
// whose only child is that one), so no other process is ever waited for,
// signalled or named; the tool adopts only what the keeper leaves should it die.
enum class Wait { Child, Descendants };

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

// The error text for a wait status that is not a clean exit 0; nothing for 0.
Status waitStatusText(int status);

// The program and its words separated by single spaces inside square
// brackets: "[screen -S name ...]".
std::string wordsText(const Invocation& inv);

} // namespace hw
