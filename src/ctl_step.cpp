/*
 * Turns the outcome of a step into what the user reads, and runs other programs either as a child
 * or in this process's place. A Status made by ranWell, or by any other step, goes into said,
 * which prints one line on success and otherwise reports the failure and returns false, so callers
 * can chain steps and stop at the first that fails.
 */
#include "ctl_step.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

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
  // nanosleep writes the time still left back into t, so an interrupted wait goes on with the rest
  // and does not start over.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool present(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string stampNow() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  static_cast<void>(localtime_r(&now, &local));
  static_cast<void>(std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local));
  return stamp;
}

Status execInPlace(std::vector<std::string> words) {
  finishOutput();
  // Blocked signals and an ignored SIGPIPE both survive exec, so they are reset here, or the new
  // program would inherit them.
  sigset_t none;
  static_cast<void>(sigemptyset(&none));
  static_cast<void>(sigprocmask(SIG_SETMASK, &none, nullptr));
  static_cast<void>(signal(SIGPIPE, SIG_DFL));
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when execvp failed, as a successful call never returns.
  return fail(words[0] + ": " + reasonText(errno));
}

} // namespace hw
