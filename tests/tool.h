// Helpers for the end-to-end tests: a temporary folder, files in it, and a
// run of the built hostwright binary with its output and exit status.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace hwtest {

// A fresh folder, removed with everything in it at the end of the test.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Saves the named environment variables and puts them back, set or unset,
// however the test ends.
struct EnvGuard {
  explicit EnvGuard(std::vector<std::string> names);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// A private screen folder, so that the tests meet no other sessions; every
// session in it is quit at the end, however the test ends.
struct Screen {
  TempDir dir;
  std::string env; // "SCREENDIR=..." for the runs that use it
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool running(const std::string& name) const;
};

void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string readText(const std::string& path);
bool exists(const std::string& path);

struct ToolRun {
  int status = -1;        // the exit status, or 128 + the signal
  bool signalled = false; // ended by a signal, not by exit(128 + N)
  std::string out;
  std::string err;
};

// A program started in the background, in a process group of its own, and
// not yet waited for.
struct Started {
  pid_t pid = -1;
  std::unique_ptr<TempDir> io; // where its output goes
};

// Starts a program in dir with the given words, standard input on /dev/null,
// the test's environment plus the "NAME=value" entries of env.
Started startIn(const std::string& dir, const std::string& program,
                const std::vector<std::string>& words, const std::vector<std::string>& env = {});

// What finish does with the program's process group once the program ended.
enum class ItsGroup { Left, Killed };

// Waits for a started program. With ItsGroup::Killed, then kills whatever is
// left of its process group, so that nothing it started outlives the test
// (screen sessions leave the group only a moment after screen returns).
ToolRun finish(Started& started, ItsGroup group = ItsGroup::Left);

// startIn, then finish.
ToolRun runIn(const std::string& dir, const std::string& program,
              const std::vector<std::string>& words, const std::vector<std::string>& env = {});

// Starts the built hostwright in the background.
Started startTool(const std::string& dir, const std::vector<std::string>& words,
                  const std::vector<std::string>& env = {});

// Whether a started program has ended; it is left to finish.
bool ended(const Started& started);

// The children of a process, as /proc lists them; none once it is gone.
std::vector<pid_t> childrenOf(pid_t pid);

// Whether a process is a zombie: ended, not yet reaped.
bool zombie(pid_t pid);

// Whether a process is gone: ended, even if not yet reaped by whoever
// adopted it.
bool gone(pid_t pid);

// The processor time, user and system, that a running process has used, in
// seconds.
double cpuSeconds(pid_t pid);

// Notes every open of a file from here on, as exec opens a program, however
// soon the program is killed after.
struct OpenWatch {
  int fd = -1;
  explicit OpenWatch(const std::string& path);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool seen = false;
  // Whether the file has been opened since the watch began.
  bool opened();
};

// Waits up to ten seconds for a condition that other processes bring about.
bool eventually(const std::function<bool()>& condition);

// What a shell command line writes on standard output.
std::string outputOf(const std::string& command);

// Runs the built hostwright.
ToolRun runTool(const std::string& dir, const std::vector<std::string>& words,
                const std::vector<std::string>& env = {});

// Starts the built hostwright from perl, which first runs setup: signal
// dispositions, a mask or standard streams of the test's choosing.
Started startWithPerl(const TempDir& dir, const std::string& setup,
                      const std::vector<std::string>& words,
                      const std::vector<std::string>& env = {});

// startWithPerl, then finish.
ToolRun runWithPerl(const TempDir& dir, const std::string& setup,
                    const std::vector<std::string>& words,
                    const std::vector<std::string>& env = {});

// A perl setup for startWithPerl: standard output a pipe filled to the brim,
// whose reader, a child of perl's, runs the perl code reader with the read
// end in R. The pipe stays non-blocking if nonBlocking.
std::string stdoutFull(const std::string& reader, bool nonBlocking);

// stdoutFull, whose reader waits a second, then reads it all into dir/drained.
std::string stdoutFullForASecond();

// The last size bytes of dir/drained, once it is there.
std::string drainedTail(const TempDir& dir, std::size_t size);

// The message of a fatal log line "YYYY/MM/DD hh:mm:ss MESSAGE\n", or a text
// saying that err is no such line.
std::string logMessage(const std::string& err);

// Puts dir/bin/NAME in place: a script that records its arguments in
// dir/NAME.args, runs the shell lines in also, and exits with $NAME_STATUS
// (default 0).
void recorder(const TempDir& dir, const std::string& name, const std::string& also = {});

// A recording tar that also writes a few bytes to its standard output, the
// archive, as a tar that succeeds does.
void tarRecorder(const TempDir& dir);

// The words a recorder got, one list per call.
std::vector<std::vector<std::string>> recorded(const TempDir& dir, const std::string& name);

// "PATH=DIR/bin:$PATH", putting the recorders first.
std::string recordersFirst(const TempDir& dir);

// "ASAN_OPTIONS=...": LeakSanitizer cannot work under ptrace (strace); the
// rest of the sanitizers can.
std::string leaksUnchecked();

} // namespace hwtest
