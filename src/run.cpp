#include "run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report.h"
#include "signals.h"

namespace hw {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Owns the file actions; only what was initialised is destroyed.
struct FileActions {
  posix_spawn_file_actions_t actions{};
  int error = posix_spawn_file_actions_init(&actions);
  FileActions() = default;
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (error == 0) {
      posix_spawn_file_actions_destroy(&actions);
    }
  }
};

// The child's standard streams on /dev/null; input is opened read-only.
// The first error wins.
int nullStreams(FileActions& fa) {
  if (fa.error != 0) {
    return fa.error;
  }
  if (int e = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0)) {
    return e;
  }
  if (int e = posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0)) {
    return e;
  }
  return posix_spawn_file_actions_adddup2(&fa.actions, 1, 2);
}

// Owns the spawn attributes; only what was initialised is destroyed.
struct SpawnAttr {
  posix_spawnattr_t attr{};
  int error = posix_spawnattr_init(&attr);
  SpawnAttr() = default;
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() {
    if (error == 0) {
      posix_spawnattr_destroy(&attr);
    }
  }
};

// The signal mask and defaults that every child starts with. The first
// error wins.
int applyChildSignals(SpawnAttr& sa, const ChildSignals& child) {
  if (sa.error != 0) {
    return sa.error;
  }
  if (int e = posix_spawnattr_setsigmask(&sa.attr, &child.mask)) {
    return e;
  }
  if (int e = posix_spawnattr_setsigdefault(&sa.attr, &child.defaults)) {
    return e;
  }
  return posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Waits until the child has ended without reaping it, so that its process
// id cannot be reused while SIGTERM may still be passed on to it.
int awaitEnd(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Reaps the ended child; the error number, or 0.
int reap(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Waits for every adopted orphan, until the tool has no child left.
void reapOrphans() {
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

} // namespace

std::optional<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* env = std::getenv("PATH");
  if (env == nullptr) {
    // No PATH lists no folder: PATH alone decides where programs are found.
    return std::nullopt;
  }
  std::string path = env;
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) {
      return candidate;
    }
    if (end == std::string::npos) {
      return std::nullopt;
    }
    start = end + 1;
  }
}

std::optional<std::string> runAndWait(const Invocation& inv, Wait wait) {
  std::optional<std::string> path = lookPath(inv.program);
  if (!path) {
    return "exec: \"" + inv.program + "\": executable file not found in $PATH";
  }
  // A word with a NUL byte would reach the program cut short: another command.
  auto hasNul = [](const std::string& w) { return w.find('\0') != std::string::npos; };
  if (hasNul(inv.program) || std::any_of(inv.args.begin(), inv.args.end(), hasNul)) {
    return "fork/exec " + *path + ": " + reasonText(EINVAL);
  }

  std::vector<char*> argv;
  argv.reserve(inv.args.size() + 2);
  argv.push_back(const_cast<char*>(inv.program.c_str()));
  for (const std::string& arg : inv.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  FileActions fa;
  SpawnAttr sa;
  int err = nullStreams(fa);
  if (err == 0) {
    err = applyChildSignals(sa, childSignals());
  }
  flushOutput();
  WhileChildRuns signals;
  // Orphans are adopted only while this child runs.
  const bool adopt = wait == Wait::Descendants && prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  pid_t pid = -1;
  if (err == 0) {
    // posix_spawn returns its error number; errno is not set.
    err = posix_spawn(&pid, path->c_str(), &fa.actions, &sa.attr, argv.data(), environ);
  }
  if (err != 0) {
    if (adopt) {
      prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    return "fork/exec " + *path + ": " + reasonText(err);
  }
  signals.started(pid);
  signals.waiting(true);
  err = awaitEnd(pid);
  signals.waiting(false);
  signals.ended();
  int status = 0;
  int reapErr = reap(pid, status);
  if (adopt) {
    reapOrphans();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  if (err != 0 || reapErr != 0) {
    return "wait: " + reasonText(err != 0 ? err : reapErr);
  }
  return waitStatusText(status);
}

std::optional<std::string> waitStatusText(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) {
      return std::nullopt;
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signalName(WTERMSIG(status));
    if (WCOREDUMP(status)) {
      text += " (core dumped)";
    }
    return text;
  }
  // waitpid without WUNTRACED reports only ends; keep the raw status if not.
  return "wait status " + std::to_string(status);
}

std::string wordsText(const Invocation& inv) {
  std::string text = "[" + inv.program;
  for (const std::string& arg : inv.args) {
    text += ' ';
    text += arg;
  }
  text += ']';
  return text;
}

} // namespace hw
