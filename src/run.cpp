#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report.h"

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

std::optional<std::string> runAndWait(const Invocation& inv) {
  std::optional<std::string> path = lookPath(inv.program);
  if (!path) {
    return "exec: \"" + inv.program + "\": executable file not found in $PATH";
  }

  std::vector<char*> argv;
  argv.reserve(inv.args.size() + 2);
  argv.push_back(const_cast<char*>(inv.program.c_str()));
  for (const std::string& arg : inv.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  FileActions fa;
  int err = nullStreams(fa);
  pid_t pid = -1;
  flushOutput();
  if (err == 0) {
    // posix_spawn returns its error number; errno is not set.
    err = posix_spawn(&pid, path->c_str(), &fa.actions, nullptr, argv.data(), environ);
  }
  if (err != 0) {
    return "fork/exec " + *path + ": " + reasonText(err);
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return "wait: " + reasonText(errno);
    }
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

std::string signalName(int sig) {
  // Our own names: strsignal's wording depends on the C library and locale.
  switch (sig) {
  case SIGHUP:
    return "hangup";
  case SIGINT:
    return "interrupt";
  case SIGQUIT:
    return "quit";
  case SIGILL:
    return "illegal instruction";
  case SIGTRAP:
    return "trace/breakpoint trap";
  case SIGABRT:
    return "aborted";
  case SIGBUS:
    return "bus error";
  case SIGFPE:
    return "floating point exception";
  case SIGKILL:
    return "killed";
  case SIGUSR1:
    return "user defined signal 1";
  case SIGSEGV:
    return "segmentation fault";
  case SIGUSR2:
    return "user defined signal 2";
  case SIGPIPE:
    return "broken pipe";
  case SIGALRM:
    return "alarm clock";
  case SIGTERM:
    return "terminated";
  case SIGSTKFLT:
    return "stack fault";
  case SIGCHLD:
    return "child exited";
  case SIGCONT:
    return "continued";
  case SIGSTOP:
    return "stopped (signal)";
  case SIGTSTP:
    return "stopped";
  case SIGTTIN:
    return "stopped (tty input)";
  case SIGTTOU:
    return "stopped (tty output)";
  case SIGURG:
    return "urgent I/O condition";
  case SIGXCPU:
    return "CPU time limit exceeded";
  case SIGXFSZ:
    return "file size limit exceeded";
  case SIGVTALRM:
    return "virtual timer expired";
  case SIGPROF:
    return "profiling timer expired";
  case SIGWINCH:
    return "window changed";
  case SIGIO:
    return "I/O possible";
  case SIGPWR:
    return "power failure";
  case SIGSYS:
    return "bad system call";
  default:
    return "signal " + std::to_string(sig);
  }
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
