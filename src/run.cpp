#include "run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file.h"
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
      // Fails only for actions that were never made.
      static_cast<void>(posix_spawn_file_actions_destroy(&actions));
    }
  }
};

// The child's standard streams on /dev/null, but for output when it is
// given; input is opened read-only. The first error wins.
int childStreams(FileActions& fa, int output) {
  if (fa.error != 0) {
    return fa.error;
  }
  // Output first, before 0 and 2 are opened over whatever it may be. dup2
  // clears close-on-exec on 1 alone: the descriptor itself stays the tool's.
  if (output >= 0) {
    if (int e = posix_spawn_file_actions_adddup2(&fa.actions, output, 1)) {
      return e;
    }
  }
  if (int e = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0)) {
    return e;
  }
  if (int e = posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0)) {
    return e;
  }
  return output >= 0 ? 0 : posix_spawn_file_actions_adddup2(&fa.actions, 2, 1);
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
      // Fails only for attributes that were never made.
      static_cast<void>(posix_spawnattr_destroy(&attr));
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
// id cannot be reused while a signal may still be passed on to it. As PID
// 1, every orphan of the container is the tool's child: each one that ends
// meanwhile is reaped, so that none is left a zombie; only the child's end
// ends the wait.
int awaitEnd(pid_t pid) {
  const bool reapsAll = getpid() == 1;
  while (true) {
    siginfo_t info{};
    const int got = reapsAll ? waitid(P_ALL, 0, &info, WEXITED | WNOWAIT)
                             : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    if (got != 0) {
      if (errno != EINTR) {
        return errno;
      }
      continue;
    }
    if (!reapsAll || info.si_pid == pid) {
      return 0;
    }
    // An orphan's end: reaped, and the wait goes on.
    static_cast<void>(waitpid(info.si_pid, nullptr, WNOHANG));
  }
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

// The process's children, as Linux lists them for its one thread; nothing
// when it cannot (no /proc).
std::optional<std::vector<pid_t>> childrenNow() {
  const std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
  Result<std::string> text = readFile(path, 1 << 20);
  if (!text.ok()) {
    return std::nullopt;
  }
  std::vector<pid_t> pids;
  const char* p = text.value().c_str();
  char* end = nullptr;
  for (long pid = std::strtol(p, &end, 10); end != p; pid = std::strtol(p, &end, 10)) {
    pids.push_back(static_cast<pid_t>(pid));
    p = end;
  }
  return pids;
}

// How long the descendants that a child left get after it ended, then after
// SIGTERM, then after SIGKILL; and how often the keeper looks again.
constexpr int kGraceMillis = 3000;
constexpr int kTermMillis = 2000;
constexpr int kKillMillis = 1000;
// What is left of the grace once a SIGTERM came: long enough for a process
// that had the same signal to finish dying of it.
constexpr int kDyingMillis = 200;
constexpr int kPollMillis = 20;

// "sleep (pid 42)": what a process runs, for the report.
std::string processText(pid_t pid) {
  Result<std::string> comm = readFile("/proc/" + std::to_string(pid) + "/comm", 64);
  std::string name = comm.ok() ? comm.value() : "?";
  if (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }
  return name + " (pid " + std::to_string(pid) + ")";
}

// Milliseconds on a clock that no one sets.
long long nowMillis() {
  timespec t{};
  static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &t));
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What the grace after the child ended came to.
struct Leftovers {
  std::vector<std::string> ended; // those that had to be ended, named
  bool cutShort = false;          // a SIGTERM came while some still ran
};

// In the keeper, once the child has been reaped: waits for what it left
// behind, every other child of the keeper, adopted as it was orphaned, and
// ends it once the grace is over. Reaps those that end; the ones that had
// to be ended. A SIGTERM cuts the grace short, to a moment: what runs may
// have had the same SIGTERM (one sent to a whole group) and be dying of it,
// which is not being left running. Without /proc, whose list names them,
// nothing is waited for.
Leftovers endLeftovers() {
  Leftovers left;
  std::vector<std::string>& ended = left.ended;
  std::vector<pid_t> signalled;
  int sig = 0; // what the leftovers get now: nothing yet, SIGTERM, SIGKILL
  long long deadline = nowMillis() + kGraceMillis;
  while (true) {
    // Every child of the keeper descends from the one it ran, so any of
    // them may be reaped. One reaped may have handed its own children over:
    // look again before the grace can end.
    pid_t reaped = 0;
    while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) {
      return left;
    }
    std::optional<std::vector<pid_t>> running = childrenNow();
    if (!running) {
      return left;
    }
    if (sig == 0 && !left.cutShort && termArrivedWithin(0)) {
      left.cutShort = true;
      deadline = std::min(deadline, nowMillis() + kDyingMillis);
    }
    if (nowMillis() >= deadline) {
      if (sig == SIGKILL) {
        // Beyond even SIGKILL for now (a hung disk): not waited for longer.
        return left;
      }
      sig = sig == 0 ? SIGTERM : SIGKILL;
      deadline = nowMillis() + (sig == SIGTERM ? kTermMillis : kKillMillis);
      signalled.clear();
    }
    for (pid_t pid : *running) {
      if (sig != 0 && std::find(signalled.begin(), signalled.end(), pid) == signalled.end()) {
        if (sig == SIGTERM) {
          ended.push_back(processText(pid));
        }
        // One that ended meanwhile is reaped on the next look.
        static_cast<void>(kill(pid, sig));
        signalled.push_back(pid);
      }
    }
    timespec pause{0, kPollMillis * 1000000L};
    // Woken early by a signal, it only looks again sooner.
    static_cast<void>(nanosleep(&pause, nullptr));
  }
}

// Starts the program and waits for it, with the signal policy of signals;
// the outcome once it has been reaped.
Outcome spawnAndReap(const std::string& path, const std::vector<char*>& argv, int output,
                     WhileChildRuns& signals) {
  FileActions fa;
  SpawnAttr sa;
  int err = childStreams(fa, output);
  if (err == 0) {
    err = applyChildSignals(sa, childSignals());
  }
  pid_t pid = -1;
  if (err == 0) {
    // posix_spawn returns its error number; errno is not set.
    err = posix_spawn(&pid, path.c_str(), &fa.actions, &sa.attr, argv.data(), environ);
  }
  if (err != 0) {
    return {Outcome::End::Refused, err, false, path, {}};
  }
  signals.started(pid);
  signals.waiting(true);
  err = awaitEnd(pid);
  signals.waiting(false);
  signals.ended();
  int status = 0;
  const int reapErr = reap(pid, status);
  const int waitErr = err != 0 ? err : reapErr;
  return waitErr != 0 ? Outcome{Outcome::End::WaitFailed, waitErr, false, {}, {}}
                      : waitStatusOutcome(status);
}

// The keeper's report to the tool: the outcome's numbers, then each name
// that was left running, every field ended by a NUL, which no process name
// holds.
std::string reportOf(const Outcome& out) {
  std::string text;
  for (long n :
       {static_cast<long>(out.end), static_cast<long>(out.number), static_cast<long>(out.core)}) {
    text += std::to_string(n);
    text += '\0';
  }
  for (const std::string& name : out.leftRunning) {
    text += name;
    text += '\0';
  }
  return text;
}

// The outcome that a whole report stands for; nothing for one cut short.
std::optional<Outcome> outcomeOf(const std::string& report, const std::string& path) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t nul = report.find('\0'); nul != std::string::npos; nul = report.find('\0', start)) {
    fields.push_back(report.substr(start, nul - start));
    start = nul + 1;
  }
  if (fields.size() < 3 || start != report.size()) {
    return std::nullopt;
  }
  Outcome out;
  out.end = static_cast<Outcome::End>(std::atoi(fields[0].c_str()));
  out.number = std::atoi(fields[1].c_str());
  out.core = fields[2] == "1";
  if (out.end == Outcome::End::Refused) {
    out.program = path;
  }
  out.leftRunning.assign(fields.begin() + 3, fields.end());
  return out;
}

// Writes all of text to fd; what could not be written is lost.
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// The keeper, a process forked from the tool to run the program: it
// adopts what the program leaves behind (a child subreaper), waits for it
// with a grace, and reports to the tool through report. Its only child is
// the program, so only the program and its descendants are ever adopted,
// waited for or signalled; the tool itself adopts nothing. It holds the
// tool's open files, the backup folder's lock among them, until it ends,
// even if the tool is killed.
[[noreturn]] void keep(const std::string& path, const std::vector<char*>& argv, int output,
                       WhileChildRuns& toolSignals, int report) {
  toolSignals.forked();
  // The child's output is moved out of the way of the streams below.
  if (output >= 0 && output <= 2) {
    output = fcntl(output, F_DUPFD_CLOEXEC, 3);
  }
  // Nothing of the tool's output is held open by the keeper: a reader of
  // it sees its end when the tool ends.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; null >= 0 && fd <= 2; ++fd) {
    static_cast<void>(dup2(null, fd));
  }
  const bool adopts = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  Outcome out;
  {
    WhileChildRuns signals;
    out = spawnAndReap(path, argv, output, signals);
    if (adopts && out.end != Outcome::End::Refused) {
      // A SIGTERM from now on is noted, and ends the grace.
      signals.waiting(true);
      Leftovers left = endLeftovers();
      out.leftRunning = left.ended;
      // What a SIGTERM ended may have been writing the archive: never
      // taken for a whole one.
      if (left.cutShort && left.ended.empty() && out.end == Outcome::End::Exited) {
        out = Outcome{Outcome::End::Signalled, SIGTERM, false, {}, {}};
      }
      signals.waiting(false);
    }
  }
  writeAll(report, reportOf(out));
  _exit(0);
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
    // An empty or relative entry names a folder by where the run happens
    // to be, often one that another user may write: never looked in.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir;
      candidate += '/';
      candidate += name;
      if (isExecutableFile(candidate)) {
        return candidate;
      }
    }
    if (end == std::string::npos) {
      return std::nullopt;
    }
    start = end + 1;
  }
}

Outcome runAndWait(const Invocation& inv, Wait wait) {
  std::optional<std::string> path = lookPath(inv.program);
  if (!path) {
    return {Outcome::End::NotFound, 0, false, inv.program, {}};
  }
  // A word with a NUL byte would reach the program cut short: another command.
  auto hasNul = [](const std::string& w) { return w.find('\0') != std::string::npos; };
  if (hasNul(inv.program) || std::any_of(inv.args.begin(), inv.args.end(), hasNul)) {
    return {Outcome::End::Refused, EINVAL, false, *path, {}};
  }

  std::vector<char*> argv;
  argv.reserve(inv.args.size() + 2);
  argv.push_back(const_cast<char*>(inv.program.c_str()));
  for (const std::string& arg : inv.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  flushOutput();
  WhileChildRuns signals;
  if (wait == Wait::Child) {
    return spawnAndReap(*path, argv, inv.output, signals);
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    return {Outcome::End::Refused, errno, false, *path, {}};
  }
  const pid_t keeper = fork();
  if (keeper == 0) {
    static_cast<void>(close(pipeFds[0]));
    keep(*path, argv, inv.output, signals, pipeFds[1]);
  }
  const int forkErr = keeper < 0 ? errno : 0;
  static_cast<void>(close(pipeFds[1]));
  if (forkErr != 0) {
    static_cast<void>(close(pipeFds[0]));
    return {Outcome::End::Refused, forkErr, false, *path, {}};
  }
  // SIGTERM goes to the keeper, which passes it on to the program, or
  // ends the grace.
  signals.started(keeper);
  signals.waiting(true);
  // A report that a failed read cuts short is no report: see below.
  std::string report;
  static_cast<void>(readInto(pipeFds[0], 1 << 20, report));
  int err = awaitEnd(keeper);
  signals.waiting(false);
  signals.ended();
  static_cast<void>(close(pipeFds[0]));
  int status = 0;
  const int reapErr = reap(keeper, status);
  if (std::optional<Outcome> out = outcomeOf(report, *path)) {
    return *out;
  }
  // Cut off before it could say: what ended it (a SIGKILL) is the outcome,
  // and an end without a word is never taken for success.
  const int waitErr = err != 0 ? err : reapErr;
  if (waitErr == 0 && WIFSIGNALED(status)) {
    return waitStatusOutcome(status);
  }
  return {Outcome::End::WaitFailed, waitErr != 0 ? waitErr : EIO, false, {}, {}};
}

Outcome waitStatusOutcome(int status) {
  if (WIFSIGNALED(status)) {
    return {Outcome::End::Signalled, WTERMSIG(status), WCOREDUMP(status) != 0, {}, {}};
  }
  // waitpid without WUNTRACED reports only ends.
  return {Outcome::End::Exited, WEXITSTATUS(status), false, {}, {}};
}

Status outcomeText(const Outcome& out) {
  switch (out.end) {
  case Outcome::End::Exited:
    if (out.number == 0) {
      return {};
    }
    return fail("exit status " + std::to_string(out.number));
  case Outcome::End::Signalled:
    return fail("signal: " + signalName(out.number) + (out.core ? " (core dumped)" : ""));
  case Outcome::End::NotFound:
    return fail("exec: \"" + out.program + "\": executable file not found in $PATH");
  case Outcome::End::Refused:
    return fail("fork/exec " + out.program + ": " + reasonText(out.number));
  case Outcome::End::WaitFailed:
    return fail("wait: " + reasonText(out.number));
  }
  return {};
}

Status waitStatusText(int status) { return outcomeText(waitStatusOutcome(status)); }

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
