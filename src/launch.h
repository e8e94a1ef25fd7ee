// Starting one child and waiting for it: the pieces that the tool and its
// keeper share.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "process.h"
#include "signals.h"

namespace hw {

// How the child is started. Every child gets its standard streams on
// /dev/null (standard output on output, standard input on input, when
// they are not -1), the signal mask and defaults of childSignals(), and a
// process group of its own. A kept child (tar, under the
// keeper) is forked rather than spawned, so that it can be given what
// posix_spawn cannot: SIGKILL when its parent dies, so that it never
// outlives the keeper, and alive, a descriptor that it and everything it
// starts hold open until they end, so that the tool can see them all gone.
struct Start {
  int output = -1;
  bool kept = false;
  int alive = -1;
  int input = -1; // standard input, when not -1; a plain child's alone
};

// Starts the program and waits for it, taking signals in signals' wait;
// the outcome once it has been reaped. started, when given, is told the
// child's process id as soon as it runs.
Outcome spawnAndReap(const std::string& path, const std::vector<char*>& argv, const Start& how,
                     ChildWait& signals, const std::function<void(pid_t)>& started = {});

// Gives a forked child (0: the caller itself) a process group of its own,
// as every child of the tool has: then no terminal and no kill of the
// tool's group reaches it but through the tool, which passes each signal
// on once. Async-signal-safe. Whether it has one.
bool ownGroup(pid_t pid);

// Reaps the ended child; the error number, or 0.
[[nodiscard]] int reap(pid_t pid, int& status);

} // namespace hw
