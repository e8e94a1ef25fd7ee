#include "report.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tool.h"

using hwtest::recorder;
using hwtest::recordersFirst;
using hwtest::runWithPerl;
using hwtest::TempDir;
using hwtest::writeFile;

// The system's reason starts in lower case.
TEST(ReasonText, LowerCase) {
  EXPECT_EQ(hw::reasonText(ENOENT), "no such file or directory");
  EXPECT_EQ(hw::reasonText(ENOEXEC), "exec format error");
  EXPECT_EQ(hw::reasonText(EACCES), "permission denied");
}

// Output that cannot be written does not stop the work: the program runs,
// and the failed write is reported once at the end.
TEST(Output, WriteErrors) {
  TempDir dir;
  recorder(dir, "tar", "sleep \"${tar_SLEEP:-0}\"\n");
  recorder(dir, "screen");
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  screen: true\n  backupDir: out\n");
  // Standard output on a pipe whose reader has gone, or on a full disk.
  const std::string closedPipe =
      "pipe(R, W) or die; close R; open(STDOUT, '>&', \\*W) or die; close W";
  const std::string fullDisk = "open(STDOUT, '>', '/dev/full') or die";
  // The first error is the one reported: a non-blocking pipe that is full
  // (EAGAIN), whose reader goes away before the last line (EPIPE).
  const std::string fullThenClosed = hwtest::stdoutFull("select(undef, undef, undef, 0.3)", true);
  struct Case {
    std::string setup;
    std::vector<std::string> words;
    const char* program;
    const char* error;
    std::vector<std::string> env = {};
  };
  const Case cases[] = {
      {closedPipe, {"backup", "saves"}, "tar", "write error: broken pipe"},
      {closedPipe, {"start"}, "screen", "write error: broken pipe"},
      {fullDisk, {"backup", "full"}, "tar", "write error: no space left on device"},
      {fullDisk, {"stop"}, "screen", "write error: no space left on device"},
      // No child: the usage text, and a message longer than the output buffer.
      {closedPipe, {}, "", "write error: broken pipe"},
      {fullDisk, {std::string(100000, 'x')}, "", "write error: no space left on device"},
      // tar fails a moment later: "Backup Failed" is written after the reader went.
      {fullThenClosed,
       {"backup", "full"},
       "tar",
       "write error: resource temporarily unavailable",
       {"tar_STATUS=2", "tar_SLEEP=0.6"}},
  };
  size_t tars = 0;
  size_t screens = 0;
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back(recordersFirst(dir));
    hwtest::ToolRun run = runWithPerl(dir, c.setup, c.words, env);
    const std::string what = c.words.empty() ? "usage" : c.words[0].substr(0, 10);
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_EQ(hwtest::logMessage(run.err), c.error) << what;
    tars += std::string(c.program) == "tar" ? 1 : 0;
    screens += std::string(c.program) == "screen" ? 1 : 0;
    EXPECT_EQ(hwtest::recorded(dir, "tar").size(), tars) << what;
    EXPECT_EQ(hwtest::recorded(dir, "screen").size(), screens) << what;
  }
}

// Output keeps its order when standard output is a file: what was printed
// before a fatal error is not lost.
TEST(Output, FlushedBeforeChild) {
  TempDir dir;
  // This screen looks at what the tool has written so far, then fails.
  mkdir((dir / "bin").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  screen: true\n");
  writeFile(dir / "bin/screen", "#!/bin/sh\ncat out.txt > seen.txt 2>/dev/null; exit 1\n", 0755);
  hwtest::ToolRun run = hwtest::runIn(dir.path, "sh", {"-c", HOSTWRIGHT_BIN " start > out.txt"},
                                      {hwtest::recordersFirst(dir)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(hwtest::readText(dir / "seen.txt"), "Starting factorio server in screen session\n");

  // With both streams in one file, the fatal line comes after the line before
  // it: when screen fails, and when there is no screen to run at all.
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {hwtest::recordersFirst(dir), "Failed to start server: exit status 1"},
      {"PATH=" + dir / "empty",
       "Failed to start server: exec: \"screen\": executable file not found in $PATH"},
  };
  mkdir((dir / "empty").c_str(), 0755);
  for (const Case& c : cases) {
    hwtest::runIn(dir.path, "/bin/sh", {"-c", HOSTWRIGHT_BIN " start > both.txt 2>&1"}, {c.path});
    std::string both = hwtest::readText(dir / "both.txt");
    const std::string first = "Starting factorio server in screen session\n";
    ASSERT_EQ(both.substr(0, first.size()), first) << c.message;
    EXPECT_EQ(hwtest::logMessage(both.substr(first.size())), c.message);
  }
}
