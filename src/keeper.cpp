#include "keeper.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file.h"
#include "launch.h"
#include "signals.h"

namespace hw {
namespace {

// How long the descendants that a child left get after it ended, then after
// SIGTERM, then after SIGKILL; and how often the keeper looks again.
constexpr int kGraceMillis = 3000;
constexpr int kTermMillis = 2000;
constexpr int kKillMillis = 1000;
constexpr int kPollMillis = 20;
// What is left of the grace once a SIGTERM came: long enough for a process
// that had the same signal to finish dying of it.
constexpr int kDyingMillis = 200;
// How long the tool waits for the program and all it started to be gone.
constexpr int kGoneMillis = 5000;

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

// Tells the tool of a process, as soon as it is seen.
void tellStray(int report, pid_t pid) {
  if (std::optional<unsigned long long> start = startTime(pid)) {
    writeAll(report, strayOf(pid, *start));
  }
}

// What the grace after the child ended came to.
struct Leftovers {
  std::vector<std::string> ended; // those that had to be ended, named
  int cutBy = 0;                  // the signal that came while some still ran
};

// In the keeper, once the child has been reaped: waits for what it left
// behind, every other child of the keeper, adopted as it was orphaned, and
// ends it once the grace is over. Reaps those that end; the ones that had
// to be ended. Each one is told to the tool through report when first seen.
// A signal that the tool passed on (any of the four) cuts the grace short,
// to a moment (what ends by itself meanwhile is not being left running),
// and what runs then gets SIGTERM and is named. Without /proc, whose list
// names them, nothing is waited for.
Leftovers endLeftovers(int report) {
  Leftovers left;
  std::vector<pid_t> seen;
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
    for (pid_t pid : *running) {
      if (std::find(seen.begin(), seen.end(), pid) == seen.end()) {
        seen.push_back(pid);
        tellStray(report, pid);
      }
    }
    if (sig == 0 && left.cutBy == 0 && notedSignal() != 0) {
      left.cutBy = notedSignal();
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
          left.ended.push_back(processText(pid));
        }
        // One that ended meanwhile is reaped on the next look.
        static_cast<void>(kill(pid, sig));
        signalled.push_back(pid);
      }
    }
    // Woken early by a signal (an end, a SIGTERM), it looks again sooner.
    pauseForSignals(kPollMillis, Phase::Grace);
  }
}

// The keeper, a process forked from the tool to run the program: it
// adopts what the program leaves behind (a child subreaper), waits for it
// with a grace, and reports to the tool through report. Its only child is
// the program, so only the program and its descendants are ever adopted,
// waited for or signalled. It holds the tool's open files, the backup
// folder's lock among them, until it ends, even if the tool is killed.
[[noreturn]] void runAsKeeper(const std::string& path, const std::vector<char*>& argv, int output,
                              int alive, int report) {
  ChildWait::forked();
  // The child's output and the alive descriptor are moved out of the way
  // of the streams below.
  if (output >= 0 && output <= 2) {
    output = fcntl(output, F_DUPFD_CLOEXEC, 3);
  }
  if (alive >= 0 && alive <= 2) {
    alive = fcntl(alive, F_DUPFD_CLOEXEC, 3);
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
    ChildWait signals;
    out = spawnAndReap(path, argv, {output, true, alive}, signals,
                       [report](pid_t pid) { tellStray(report, pid); });
    if (adopts && out.end != Outcome::End::Refused) {
      // Any of the four from now on is noted, and ends the grace.
      Leftovers left = endLeftovers(report);
      out.leftRunning = left.ended;
      // What such a signal ended may have been writing the archive: never
      // taken for a whole one.
      if (left.cutBy != 0 && left.ended.empty() && out.end == Outcome::End::Exited) {
        out = Outcome::signalled(left.cutBy, false);
      }
    }
  }
  writeAll(report, reportOf(out));
  _exit(0);
}

// After a keeper that died before its report: SIGKILL to each process that
// it told of and that is still that very process.
void endStrays(const std::string& report) {
  for (const auto& [pid, start] : straysOf(report)) {
    if (startTime(pid) == start) {
      static_cast<void>(kill(pid, SIGKILL));
    }
  }
}

// Whether the process holds a descriptor that reads as link, "pipe:[INO]".
bool holds(pid_t pid, const std::string& link) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  const Folder folder(fds);
  for (const std::string& name : namesIn(folder)) {
    char target[64];
    const ssize_t n = readlinkat(folder.fd, name.c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == link) {
      return true;
    }
  }
  return false;
}

// After a keeper that died before its report: what it and the program
// left has come to the tool, a child subreaper as the keeper was (tar's
// compressor, orphaned when tar died of its parent's death, stopped or
// not). Each one that holds alive's other end, as everything the program
// started does, is killed, until nothing holds it open, or the bound is
// over; an orphan of anything else that comes to the tool is left alone.
void endOrphans(int alive) {
  struct stat pipe {};
  if (fstat(alive, &pipe) != 0) {
    return;
  }
  const std::string held = "pipe:[" + std::to_string(pipe.st_ino) + "]";
  std::vector<pid_t> killed;
  const long long deadline = nowMillis() + kGoneMillis;
  for (long long left = kGoneMillis; left > 0; left = deadline - nowMillis()) {
    for (pid_t pid : killed) {
      static_cast<void>(waitpid(pid, nullptr, WNOHANG));
    }
    if (std::optional<std::vector<pid_t>> orphans = childrenNow()) {
      for (pid_t pid : *orphans) {
        if (holds(pid, held)) {
          // SIGKILL ends a stopped process too.
          static_cast<void>(kill(pid, SIGKILL));
          killed.push_back(pid);
        }
      }
    }
    pollfd p{alive, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollMillis))) > 0 &&
        (p.revents & POLLHUP) != 0) {
      return;
    }
  }
}

// Waits, within a bound, until nothing holds fd's other end open any more:
// the program and all it started are gone.
void awaitGone(int fd) {
  const long long deadline = nowMillis() + kGoneMillis;
  char buffer[256];
  for (long long left = kGoneMillis; left > 0; left = deadline - nowMillis()) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      return;
    }
  }
}

// The records of a report, each without its NUL; a last one cut short
// before its NUL is left out.
std::vector<std::string> recordsOf(const std::string& report) {
  std::vector<std::string> records;
  size_t start = 0;
  for (size_t nul = report.find('\0'); nul != std::string::npos; nul = report.find('\0', start)) {
    records.push_back(report.substr(start, nul - start));
    start = nul + 1;
  }
  return records;
}

// The decimal numbers of text, separated by sep, if that is all it holds.
std::optional<std::vector<unsigned long long>> numbersOf(std::string_view text, char sep) {
  std::vector<unsigned long long> numbers;
  while (true) {
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end == text.data()) {
      return std::nullopt;
    }
    numbers.push_back(n);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (text.empty()) {
      return numbers;
    }
    if (text[0] != sep) {
      return std::nullopt;
    }
    text.remove_prefix(1);
  }
}

constexpr char kStrayTag = 'S', kLeftTag = 'L', kEndTag = 'E';

} // namespace

std::optional<unsigned long long> startTime(pid_t pid) {
  Result<std::string> stat = readFile("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat.ok()) {
    return std::nullopt;
  }
  const std::string& text = stat.value();
  size_t at = text.rfind(')');
  for (int field = 2; at != std::string::npos && field < 22; ++field) {
    at = text.find(' ', at + 1);
  }
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return std::strtoull(text.c_str() + at + 1, nullptr, 10);
}

std::string reportOf(const Outcome& out) {
  std::string text;
  for (const std::string& name : out.leftRunning) {
    text += kLeftTag;
    for (char c : name) {
      // No byte of a name can end its record.
      text += c == '\0' ? '?' : c;
    }
    text += '\0';
  }
  text += kEndTag;
  text += std::to_string(static_cast<int>(out.end)) + ":" + std::to_string(out.code) + ":" +
          std::to_string(out.core ? 1 : 0) + ":" + std::to_string(out.leftRunning.size());
  text += '\0';
  return text;
}

std::string strayOf(pid_t pid, unsigned long long start) {
  std::string text(1, kStrayTag);
  text += std::to_string(pid) + ":" + std::to_string(start);
  text += '\0';
  return text;
}

std::optional<Outcome> outcomeOf(const std::string& report, const std::string& path) {
  // Whole only if it ends with the end record, just after its NUL.
  if (report.empty() || report.back() != '\0') {
    return std::nullopt;
  }
  Outcome out;
  std::vector<std::string> left;
  bool ended = false;
  for (const std::string& record : recordsOf(report)) {
    const std::string_view body = std::string_view(record).substr(record.empty() ? 0 : 1);
    if (ended || record.empty()) {
      return std::nullopt;
    }
    if (record[0] == kLeftTag) {
      left.emplace_back(body);
    } else if (record[0] == kStrayTag) {
      if (!numbersOf(body, ':')) {
        return std::nullopt;
      }
    } else if (record[0] == kEndTag) {
      std::optional<std::vector<unsigned long long>> n = numbersOf(body, ':');
      if (!n || n->size() != 4 || (*n)[0] > static_cast<unsigned>(Outcome::End::WaitFailed) ||
          (*n)[1] > INT32_MAX || (*n)[2] > 1 || (*n)[3] != left.size()) {
        return std::nullopt;
      }
      out.end = static_cast<Outcome::End>((*n)[0]);
      out.code = static_cast<int>((*n)[1]);
      out.core = (*n)[2] == 1;
      ended = true;
    } else {
      return std::nullopt;
    }
  }
  if (!ended) {
    return std::nullopt;
  }
  if (out.end == Outcome::End::Refused) {
    out.program = path;
  }
  out.leftRunning = std::move(left);
  return out;
}

std::vector<std::pair<pid_t, unsigned long long>> straysOf(const std::string& report) {
  std::vector<std::pair<pid_t, unsigned long long>> strays;
  for (const std::string& record : recordsOf(report)) {
    if (record.empty() || record[0] != kStrayTag) {
      continue;
    }
    std::optional<std::vector<unsigned long long>> n =
        numbersOf(std::string_view(record).substr(1), ':');
    if (n && n->size() == 2 && (*n)[0] > 0 && (*n)[0] <= INT32_MAX) {
      strays.emplace_back(static_cast<pid_t>((*n)[0]), (*n)[1]);
    }
  }
  return strays;
}

namespace {

// The keeper's report, read to its end, which comes when the keeper ends;
// signals meanwhile go to the keeper. A read that fails leaves a report
// cut short, and that is no report.
std::string reportFrom(int fd, pid_t keeper, ChildWait& signals) {
  std::string report;
  char buffer[4096];
  while (true) {
    signals.awaitReadable(fd, keeper);
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      report.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return report;
    }
  }
}

} // namespace

Outcome runKept(const std::string& path, const std::vector<char*>& argv, int output) {
  ChildWait signals;
  // Should the keeper die, what it and tar leave comes to the tool, never
  // to init, so that the tool can end it before it lets the lock go.
  static_cast<void>(prctl(PR_SET_CHILD_SUBREAPER, 1));
  int reportFds[2];
  if (pipe2(reportFds, O_CLOEXEC) != 0) {
    return Outcome::refused(path, errno);
  }
  int aliveFds[2];
  if (pipe2(aliveFds, O_CLOEXEC) != 0) {
    const int err = errno;
    static_cast<void>(close(reportFds[0]));
    static_cast<void>(close(reportFds[1]));
    return Outcome::refused(path, err);
  }
  const pid_t keeper = fork();
  if (keeper >= 0) {
    static_cast<void>(ownGroup(keeper));
  }
  if (keeper == 0) {
    static_cast<void>(close(reportFds[0]));
    static_cast<void>(close(aliveFds[0]));
    runAsKeeper(path, argv, output, aliveFds[1], reportFds[1]);
  }
  const int forkErr = keeper < 0 ? errno : 0;
  static_cast<void>(close(reportFds[1]));
  static_cast<void>(close(aliveFds[1]));
  if (forkErr != 0) {
    static_cast<void>(close(reportFds[0]));
    static_cast<void>(close(aliveFds[0]));
    return Outcome::refused(path, forkErr);
  }
  // SIGTERM goes to the keeper, which passes it on to the program, or
  // ends the grace.
  const std::string report = reportFrom(reportFds[0], keeper, signals);
  const int err = signals.awaitEnd(keeper);
  static_cast<void>(close(reportFds[0]));
  int status = 0;
  const int reapErr = reap(keeper, status);
  std::optional<Outcome> out = outcomeOf(report, path);
  if (!out) {
    endStrays(report);
    endOrphans(aliveFds[0]);
  }
  awaitGone(aliveFds[0]);
  static_cast<void>(close(aliveFds[0]));
  if (out) {
    return *out;
  }
  // Cut off before it could say: what ended it (a SIGKILL) is the outcome,
  // and an end without a word is never taken for success.
  const int waitErr = err != 0 ? err : reapErr;
  if (waitErr == 0 && WIFSIGNALED(status)) {
    return waitStatusOutcome(status);
  }
  return Outcome::waitFailed(waitErr != 0 ? waitErr : EIO);
}

} // namespace hw
