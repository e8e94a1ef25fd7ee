/*
 * Runs programs for the tests in child processes and gathers their results. startIn forks, points
 * the child's output at files in a fresh folder and execs; finish reaps the child and reads those
 * files back, and most other runners are layers over these two. finish consumes the exit status,
 * so it comes once per Started, after any call to ended. The rest reads process state from /proc,
 * builds perl setups and recording scripts and parses what they leave behind, and checks the
 * machine after each test through a listener registered before main.
 */
#include "tool.h"

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hwtest {

TempDir::TempDir() {
  std::string tmpl = "/tmp/hostwright-test.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the string's own buffer, and path is taken only
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path = tmpl;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a folder's contents before the folder, since remove takes only empty ones.
  // FTW_PHYS removes a symbolic link itself and never walks into its target.
  nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

EnvGuard::EnvGuard(std::vector<std::string> names) {
  for (std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    // The value is copied, because a later setenv may invalidate getenv's pointer. nullopt keeps
    // an unset variable apart from one set to an empty string.
    saved.emplace_back(std::move(name),
                       value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

Screen::Screen() {
  mkdir((dir / "screens").c_str(), 0700);
  env = "SCREENDIR=" + dir / "screens";
}

// A test helper: if cleaning up throws, the test run may end there.
Screen::~Screen() { // NOLINT(bugprone-exception-escape)
  // Each socket is named PID.NAME; quitting it ends its windows too.
  DIR* d = opendir((dir / "screens").c_str());
  if (d == nullptr) {
    return;
  }
  // The names are gathered before any session is quit, because quitting removes sockets from the
  // folder being read. The folder itself outlives this body, as members are destroyed after it.
  std::vector<std::string> sessions;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') {
      sessions.emplace_back(e->d_name);
    }
  }
  closedir(d);
  for (const std::string& s : sessions) {
    runIn(dir.path, "screen", {"-S", s, "-X", "quit"}, {env});
  }
}

bool Screen::running(const std::string& name) const {
  return runIn(dir.path, "screen", {"-ls", name}, {env}).status == 0;
}

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
  // The temporary stream is flushed and closed at the end of this statement, so a script is
  // complete before it is made executable. chmod then sets the exact mode, whatever the umask.
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, which gone and childrenOf rely on for
// processes that have vanished.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Started startIn(const std::string& dir, const std::string& program,
                const std::vector<std::string>& words, const std::vector<std::string>& env) {
  Started started;
  started.io = std::make_unique<TempDir>();
  std::string out = *started.io / "out";
  std::string err = *started.io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const std::string& e : env) {
      // Splits at the first '=', so "A=b=c" sets A to "b=c". Each entry must hold an '='.
      std::string name = e.substr(0, e.find('='));
      setenv(name.c_str(), e.substr(name.size() + 1).c_str(), 1);
    }
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int er = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || er < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(er, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      // Status 126 means the setup failed, 127 below that exec did. _exit leaves alone the exit
      // handlers and stdio buffers copied from the test process.
      _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& w : words) {
      argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);
    // The search uses the PATH set from env above, which is how an entry from recordersFirst takes
    // effect.
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  // Set on both sides, so that the group exists before any signal is sent to it.
  setpgid(pid, pid);
  started.pid = pid;
  return started;
}

ToolRun finish(Started& started, ItsGroup group) {
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A negative pid addresses the whole group, which lasts while it has members, even after its
  // leader is reaped. With Left, survivors may still be writing to the output files read below.
  if (group == ItsGroup::Killed) {
    kill(-started.pid, SIGKILL);
  }
  ToolRun run;
  // A program killed by SIGKILL (9) gives 137, the same as one calling exit(137); signalled tells
  // them apart.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.signalled = WIFSIGNALED(status);
  run.out = readText(*started.io / "out");
  run.err = readText(*started.io / "err");
  return run;
}

ToolRun runIn(const std::string& dir, const std::string& program,
              const std::vector<std::string>& words, const std::vector<std::string>& env) {
  Started started = startIn(dir, program, words, env);
  return finish(started);
}

Started startTool(const std::string& dir, const std::vector<std::string>& words,
                  const std::vector<std::string>& env) {
  return startIn(dir, HOSTWRIGHT_BIN, words, env);
}

bool ended(const Started& started) {
  siginfo_t info{};
  // WNOWAIT leaves the status for finish to collect. With WNOHANG, waitid also returns 0 when
  // nothing has ended, leaving si_pid zero, hence the comparison.
  return waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == started.pid;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  // This is the main thread's list; children forked by another thread appear under that thread's
  // own entry.
  std::istringstream kids(
      readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> pids;
  for (pid_t kid = 0; kids >> kid;) {
    pids.push_back(kid);
  }
  return pids;
}

bool zombie(pid_t pid) {
  // The state follows the command's closing parenthesis, which its name
  // cannot hide.
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  // A process without a stat file gives false here, so gone tests for the empty text separately.
  return paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0;
}

bool gone(pid_t pid) {
  return readText("/proc/" + std::to_string(pid) + "/stat").empty() || zombie(pid);
}

double cpuSeconds(pid_t pid) {
  // utime and stime are the 14th and 15th fields, counted after the
  // command's closing parenthesis, which its name cannot hide.
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // Skipping ") " makes the state, field 3, the first one read. The loop discards fields 3 to 13,
  // leaving utime next. The process must still have its stat file, or substr throws.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  double user = 0;
  double system = 0;
  fields >> user >> system;
  // Both counts are in clock ticks: 150 user and 50 system at 100 ticks a second give 2.0.
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

OpenWatch::OpenWatch(const std::string& path) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd < 0 || inotify_add_watch(fd, path.c_str(), IN_OPEN) < 0) {
    throw std::runtime_error("cannot watch " + path);
  }
}

OpenWatch::~OpenWatch() { close(fd); }

bool OpenWatch::opened() {
  alignas(inotify_event) char events[4096];
  // Reading drains the queued events, so the answer is kept in seen for later calls. The
  // descriptor is non-blocking, so an empty queue fails the read at once.
  seen = seen || read(fd, events, sizeof events) > 0;
  return seen;
}

bool eventually(const std::function<bool()>& condition) {
  // 200 rounds of 50 ms make the ten seconds, plus the time the condition itself takes. It is
  // tested before the first sleep, so one already true costs no wait.
  for (int i = 0; i < 200; ++i) {
    if (condition()) {
      return true;
    }
    usleep(50000);
  }
  return false;
}

std::string outputOf(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    return text;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    text.append(buf, n);
  }
  pclose(p);
  return text;
}

ToolRun runTool(const std::string& dir, const std::vector<std::string>& words,
                const std::vector<std::string>& env) {
  return runIn(dir, HOSTWRIGHT_BIN, words, env);
}

Started startWithPerl(const TempDir& dir, const std::string& setup,
                      const std::vector<std::string>& words, const std::vector<std::string>& env) {
  // exec replaces perl within the same process, so started.pid becomes hostwright's, and ignored
  // signals, the mask and the standard streams carry over.
  std::vector<std::string> args{"-e", "use POSIX; " + setup + "; exec @ARGV or die",
                                HOSTWRIGHT_BIN};
  args.insert(args.end(), words.begin(), words.end());
  return startIn(dir.path, "perl", args, env);
}

ToolRun runWithPerl(const TempDir& dir, const std::string& setup,
                    const std::vector<std::string>& words, const std::vector<std::string>& env) {
  Started started = startWithPerl(dir, setup, words, env);
  return finish(started);
}

std::string stdoutFull(const std::string& reader, bool nonBlocking) {
  // Non-blocking mode lets the filling stop instead of hanging; single bytes then fill what a
  // 4096-byte write could not. The reader must hold off until that is done. Each side closes the
  // end it does not use, so that end of file and a broken pipe can be noticed.
  return "use Fcntl; pipe(R, W) or die; my $d = fork() // die; if ($d == 0) { close W; " + reader +
         "; exit 0 } close R; fcntl(W, F_SETFL, O_NONBLOCK); " +
         "1 while syswrite(W, 'x' x 4096); 1 while syswrite(W, 'x'); " +
         (nonBlocking ? "" : "fcntl(W, F_SETFL, 0); ") + "open(STDOUT, '>&', \\*W) or die; close W";
}

std::string stdoutFullForASecond() {
  // The rename makes drained appear only when complete, so drainedTail cannot see half of it. The
  // loop ends once every write end is closed.
  return stdoutFull("sleep 1; open(my $o, '>', 'drained.tmp') or die; my $b; "
                    "print $o $b while sysread(R, $b, 65536); close $o; "
                    "rename('drained.tmp', 'drained')",
                    false);
}

std::string drainedTail(const TempDir& dir, std::size_t size) {
  if (!eventually([&] { return exists(dir / "drained"); })) {
    return "<nothing drained>";
  }
  const std::string drained = readText(dir / "drained");
  return drained.size() < size ? "<too short: " + drained + ">"
                               : drained.substr(drained.size() - size);
}

std::string logMessage(const std::string& err) {
  // Only the prefix by regex: std::regex recurses per character, and a
  // message can be megabytes long.
  static const std::regex prefix(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  const size_t width = 20;
  // The size test comes first, as back() and begin() + width need a long enough text.
  if (err.size() <= width || err.back() != '\n' ||
      !std::regex_match(err.begin(), err.begin() + width, prefix)) {
    return "<not a log line: " + err.substr(0, 1000) + ">";
  }
  // Drops the 20-character prefix and the final newline: 26 characters ending in "hello\n" leave
  // 5. Inner newlines stay.
  return err.substr(width, err.size() - width - 1);
}

// The name becomes part of a shell variable, as in tar_STATUS, so it must suit one. Text in also
// must end with a newline, because the exit line follows directly. Calls append to the same file.
void recorder(const TempDir& dir, const std::string& name, const std::string& also) {
  mkdir((dir / "bin").c_str(), 0755);
  // NUL ends each word, since a word may hold a newline; the count of words
  // comes first, so that no word can be taken for the end of a call.
  writeFile(dir / ("bin/" + name),
            "#!/bin/sh\n"
            "printf '%s\\0' \"$#\" \"$@\" >> '" +
                dir / (name + ".args") + "'\n" + also + "exit ${" + name + "_STATUS:-0}\n",
            0755);
}

void tarRecorder(const TempDir& dir) { recorder(dir, "tar", "printf archive\n"); }

std::vector<std::vector<std::string>> recorded(const TempDir& dir, const std::string& name) {
  std::string text = readText(dir / (name + ".args"));
  std::vector<std::string> tokens;
  for (size_t at = 0, end = 0; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    tokens.push_back(text.substr(at, end - at));
  }
  std::vector<std::vector<std::string>> calls;
  for (size_t i = 0; i < tokens.size();) {
    size_t count = std::stoul(tokens[i++]);
    // The tokens "2", "-c", "f", "0" give one call with two words and one with none. The min keeps
    // a cut-off last call within the tokens.
    size_t last = std::min(tokens.size(), i + count);
    calls.emplace_back(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                       tokens.begin() + static_cast<std::ptrdiff_t>(last));
    i = last;
  }
  return calls;
}

std::string recordersFirst(const TempDir& dir) {
  const char* path = std::getenv("PATH");
  return "PATH=" + dir / "bin" + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::string leaksUnchecked() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The added option comes last, so it overrides an earlier detect_leaks while the others stay in
  // force.
  return std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0";
}

} // namespace hwtest

namespace {

// A guard over the whole suite: no test may change what the machine's own
// programs rely on, whatever the code under test does. A stand-in that
// acted outside its folder (a removed /dev/null, a link in its place) ends
// the run at once, naming the test.
class MachineGuard : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    struct stat null {};
    struct stat root {};
    // lstat does not follow links, so a link to the real device fails too. Character device 1:3 is
    // the null device on Linux.
    const bool nullWhole = lstat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
                           major(null.st_rdev) == 1 && minor(null.st_rdev) == 3;
    const bool rootWhole = lstat("/", &root) == 0 && S_ISDIR(root.st_mode);
    if (!nullWhole || !rootWhole) {
      std::fprintf(stderr, "%s.%s changed %s outside its folder: the run ends here\n",
                   test.test_suite_name(), test.name(), nullWhole ? "/" : "/dev/null");
      std::_Exit(1);
    }
  }
};

// Initialising this constant registers the listener before main runs; googletest then owns and
// deletes it.
const bool kGuarded = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new MachineGuard);
  return true;
}();

} // namespace
