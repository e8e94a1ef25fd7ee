#include "process.h"

#include <sys/wait.h>

namespace hw {

Outcome waitStatusOutcome(int status) {
  if (WIFSIGNALED(status)) {
    return Outcome::signalled(WTERMSIG(status), WCOREDUMP(status) != 0);
  }
  // waitpid without WUNTRACED reports only ends.
  return Outcome::exited(WEXITSTATUS(status));
}

} // namespace hw
