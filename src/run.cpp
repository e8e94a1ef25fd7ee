#include "run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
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

// The signals that a terminal sends to its whole foreground process group.
// A child gets them itself, so the tool ignores them while it waits.
const int kGroupSignals[] = {SIGINT, SIGQUIT, SIGHUP};

// Which of the signals the tool changes were ignored when it started: an
// ignore that the caller set on purpose (nohup) stays, for the tool and its
// children.
struct EntrySignals {
  bool taken = false;
  sigset_t ignored{};
};
EntrySignals entry;

bool ignoredOnEntry(int sig) { return sigismember(&entry.ignored, sig) == 1; }

// The child that SIGTERM is passed on to; 0 while none runs.
volatile sig_atomic_t runningChild = 0;

extern "C" void passOnTerm(int /*sig*/) {
  int saved = errno;
  pid_t child = runningChild;
  if (child > 0) {
    kill(child, SIGTERM);
  }
  errno = saved;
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

// Every child starts with an empty signal mask, SIGCHLD and SIGPIPE at their
// defaults, and the rest as the tool found them on entry: the ignores that
// the tool sets for itself while it waits never reach a child. The first
// error wins.
int childSignals(SpawnAttr& sa) {
  if (sa.error != 0) {
    return sa.error;
  }
  sigset_t mask;
  sigemptyset(&mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  for (int sig : kGroupSignals) {
    if (!ignoredOnEntry(sig)) {
      sigaddset(&defaults, sig);
    }
  }
  if (int e = posix_spawnattr_setsigmask(&sa.attr, &mask)) {
    return e;
  }
  if (int e = posix_spawnattr_setsigdefault(&sa.attr, &defaults)) {
    return e;
  }
  return posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The tool's own dispositions while a child runs, put back when it ends.
// SIGTERM stays blocked but while the tool waits, so that one that comes
// while the child starts is passed on as soon as its process id is known.
struct WaitSignals {
  sigset_t term{};
  sigset_t oldMask{};
  struct sigaction oldGroup[std::size(kGroupSignals)] = {};
  struct sigaction oldTerm = {};

  WaitSignals() {
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &oldMask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(kGroupSignals); ++i) {
      if (!ignoredOnEntry(kGroupSignals[i])) {
        sigaction(kGroupSignals[i], &ignore, &oldGroup[i]);
      }
    }
    if (!ignoredOnEntry(SIGTERM)) {
      struct sigaction pass = {};
      pass.sa_handler = passOnTerm;
      sigemptyset(&pass.sa_mask);
      sigaction(SIGTERM, &pass, &oldTerm);
    }
  }

  WaitSignals(const WaitSignals&) = delete;
  WaitSignals& operator=(const WaitSignals&) = delete;

  // SIGTERM is let through only while the tool waits, and never when the
  // caller blocked it.
  void waiting(bool on) {
    if (sigismember(&oldMask, SIGTERM) != 1) {
      sigprocmask(on ? SIG_UNBLOCK : SIG_BLOCK, &term, nullptr);
    }
  }

  ~WaitSignals() {
    runningChild = 0;
    if (!ignoredOnEntry(SIGTERM)) {
      sigaction(SIGTERM, &oldTerm, nullptr);
    }
    for (size_t i = 0; i < std::size(kGroupSignals); ++i) {
      if (!ignoredOnEntry(kGroupSignals[i])) {
        sigaction(kGroupSignals[i], &oldGroup[i], nullptr);
      }
    }
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  }
};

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

void takeSignals() {
  if (entry.taken) {
    return;
  }
  sigemptyset(&entry.ignored);
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
        old.sa_handler == SIG_IGN) {
      sigaddset(&entry.ignored, sig);
    }
  }
  // An ignored SIGCHLD, inherited through exec, would leave nothing to wait
  // for; a reader that went away must not stop the work half done.
  struct sigaction act = {};
  sigemptyset(&act.sa_mask);
  act.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &act, nullptr);
  act.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &act, nullptr);
  entry.taken = true;
}

std::optional<std::string> runAndWait(const Invocation& inv) {
  takeSignals();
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
    err = childSignals(sa);
  }
  flushOutput();
  pid_t pid = -1;
  {
    WaitSignals signals;
    if (err == 0) {
      // posix_spawn returns its error number; errno is not set.
      err = posix_spawn(&pid, path->c_str(), &fa.actions, &sa.attr, argv.data(), environ);
    }
    if (err != 0) {
      return "fork/exec " + *path + ": " + reasonText(err);
    }
    runningChild = pid;
    signals.waiting(true);
    err = awaitEnd(pid);
    signals.waiting(false);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return "wait: " + reasonText(errno);
    }
  }
  if (err != 0) {
    return "wait: " + reasonText(err);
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
