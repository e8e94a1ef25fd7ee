#include "launch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hw {
namespace {

// Owns one of posix_spawn's objects (its file actions, its attributes):
// only what was initialised is destroyed.
template <typename T, int (*init)(T*), int (*destroy)(T*)> struct SpawnObject {
  T value{};
  int error = init(&value);
  SpawnObject() = default;
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() {
    if (error == 0) {
      // Fails only for an object that was never made.
      static_cast<void>(destroy(&value));
    }
  }
};
using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The child's standard streams on /dev/null, but for output when it is
// given; input is opened read-only. The first error wins.
int childStreams(FileActions& fa, int output, int input) {
  if (fa.error != 0) {
    return fa.error;
  }
  // Output and input first, before 0 and 2 are opened over whatever they
  // may be. dup2 clears close-on-exec on the copy alone: the descriptor
  // itself stays the tool's.
  if (output >= 0) {
    if (int e = posix_spawn_file_actions_adddup2(&fa.value, output, 1)) {
      return e;
    }
  }
  if (input >= 0) {
    if (int e = posix_spawn_file_actions_adddup2(&fa.value, input, 0)) {
      return e;
    }
  } else if (int e = posix_spawn_file_actions_addopen(&fa.value, 0, "/dev/null", O_RDONLY, 0)) {
    return e;
  }
  if (int e = posix_spawn_file_actions_addopen(&fa.value, 2, "/dev/null", O_WRONLY, 0)) {
    return e;
  }
  return output >= 0 ? 0 : posix_spawn_file_actions_adddup2(&fa.value, 2, 1);
}

// The signal mask and defaults that every child starts with, and a process
// group of its own, as ownGroup gives a forked one. The first error wins.
int applyChildSignals(SpawnAttr& sa, const ChildSignals& child) {
  if (sa.error != 0) {
    return sa.error;
  }
  if (int e = posix_spawnattr_setsigmask(&sa.value, &child.mask)) {
    return e;
  }
  if (int e = posix_spawnattr_setsigdefault(&sa.value, &child.defaults)) {
    return e;
  }
  if (int e = posix_spawnattr_setpgroup(&sa.value, 0)) {
    return e;
  }
  return posix_spawnattr_setflags(&sa.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETPGROUP);
}

// posix_spawn: its error number (it does not set errno), or 0.
int spawn(const std::string& path, const std::vector<char*>& argv, const Start& how, pid_t& pid) {
  FileActions fa;
  SpawnAttr sa;
  int err = childStreams(fa, how.output, how.input);
  if (err == 0) {
    err = applyChildSignals(sa, childSignals());
  }
  if (err == 0) {
    err = posix_spawn(&pid, path.c_str(), &fa.value, &sa.value, argv.data(), environ);
  }
  return err;
}

// In the forked child, before exec: what spawn's actions and attributes
// do, and the parent-death signal. Only async-signal-safe calls; false
// when one failed.
bool setUpKept(int output, int alive, const ChildSignals& child, pid_t parent) {
  // Set before the parent is checked, so that a parent that dies between
  // the two is seen either way.
  if (!ownGroup(0) || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
    return false;
  }
  if (output >= 0 && dup2(output, 1) < 0) {
    return false;
  }
  int in = open("/dev/null", O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 2) < 0 ||
      (output < 0 && dup2(out, 1) < 0)) {
    return false;
  }
  if (in > 2) {
    static_cast<void>(close(in));
  }
  if (out > 2) {
    static_cast<void>(close(out));
  }
  // Held open across exec, and so by everything the child starts.
  if (alive >= 0 && fcntl(alive, F_SETFD, 0) != 0) {
    return false;
  }
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&child.defaults, sig) == 1) {
      static_cast<void>(signal(sig, SIG_DFL));
    }
  }
  return sigprocmask(SIG_SETMASK, &child.mask, nullptr) == 0;
}

// fork and exec, for a kept child: the error number that kept it from
// running (through a pipe that exec closes), or 0.
int forkKept(const std::string& path, const std::vector<char*>& argv, const Start& how,
             pid_t& pid) {
  const ChildSignals child = childSignals();
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    return errno;
  }
  const pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    static_cast<void>(close(errPipe[0]));
    int err = EINVAL;
    if (setUpKept(how.output, how.alive, child, parent)) {
      static_cast<void>(execve(path.c_str(), argv.data(), environ));
      err = errno;
    } else if (errno != 0) {
      err = errno;
    }
    // Nothing is left to do if even this fails: the parent then takes the
    // child's end for its outcome.
    [[maybe_unused]] const ssize_t told = write(errPipe[1], &err, sizeof err);
    _exit(127);
  }
  const int forkErr = pid < 0 ? errno : 0;
  if (forkErr == 0) {
    static_cast<void>(ownGroup(pid));
  }
  static_cast<void>(close(errPipe[1]));
  int err = 0;
  ssize_t n = 0;
  while ((n = read(errPipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  static_cast<void>(close(errPipe[0]));
  if (forkErr != 0) {
    return forkErr;
  }
  if (n == static_cast<ssize_t>(sizeof err)) {
    // It never ran: reaped here, and its error is the outcome.
    int status = 0;
    static_cast<void>(reap(pid, status));
    return err != 0 ? err : EINVAL;
  }
  return 0;
}

} // namespace

bool ownGroup(pid_t pid) {
  // Made by both the parent and the child, so that it is made before
  // either goes on; the second finds it made (or, after the child's exec,
  // may no longer make it: EACCES).
  return setpgid(pid, 0) == 0 || errno == EACCES;
}

int reap(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

Outcome spawnAndReap(const std::string& path, const std::vector<char*>& argv, const Start& how,
                     ChildWait& signals, const std::function<void(pid_t)>& started) {
  pid_t pid = -1;
  const int err = how.kept ? forkKept(path, argv, how, pid) : spawn(path, argv, how, pid);
  if (err != 0) {
    return Outcome::refused(path, err);
  }
  if (started) {
    started(pid);
  }
  const int waitErr = signals.awaitEnd(pid);
  int status = 0;
  const int reapErr = reap(pid, status);
  const int anyErr = waitErr != 0 ? waitErr : reapErr;
  return anyErr != 0 ? Outcome::waitFailed(anyErr) : waitStatusOutcome(status);
}

} // namespace hw
