#include "ctl_step.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

#include "ctl_say.h"
#include "report.h"
#include "run.h"

namespace hw {

bool said(const std::string& prefix, const std::string& what, const Status& done,
          std::string_view left) {
  if (!done.ok()) {
    std::string line = prefix;
    line += ": " + what + ": " + done.error();
    line += left;
    static_cast<void>(sayFailed(line));
    return false;
  }
  printLine(prefix + ": " + what);
  flushOutput();
  return true;
}

Status ranWell(const Invocation& inv) {
  if (Status s = outcomeText(runAndWait(inv)); !s.ok()) {
    return fail(wordsText(inv) + ": " + s.error());
  }
  return {};
}

void pauseFor(long millis) {
  struct timespec t {
    millis / 1000, (millis % 1000) * 1000000L
  };
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool present(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

} // namespace hw
