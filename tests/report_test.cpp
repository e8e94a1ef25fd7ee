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

// The log line's date and time prefix; the newline is added only if missing.
TEST(LogLine, Format) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(hw::logLine(t, "boom"), "2026/01/05 07:08:09 boom\n");
  EXPECT_EQ(hw::logLine(t, "two\nlines\n"), "2026/01/05 07:08:09 two\nlines\n");
  EXPECT_EQ(hw::logLine(t, ""), "2026/01/05 07:08:09 \n");
}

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
  hwtest::tarRecorder(dir);
  recorder(dir, "screen");
  mkdir((dir / "out").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  screen: true\n  backupDir: out\n");
  // Standard output on a pipe whose reader has gone, or on a full disk.
  const std::string closedPipe =
      "pipe(R, W) or die; close R; open(STDOUT, '>&', \\*W) or die; close W";
  const std::string fullDisk = "open(STDOUT, '>', '/dev/full') or die";
  struct Case {
    std::string setup;
    std::vector<std::string> words;
    const char* program;
    const char* error;
  };
  const Case cases[] = {
      {closedPipe, {"backup", "saves"}, "tar", "write error: broken pipe"},
      {closedPipe, {"start"}, "screen", "write error: broken pipe"},
      {fullDisk, {"backup", "full"}, "tar", "write error: no space left on device"},
      {fullDisk, {"stop"}, "screen", "write error: no space left on device"},
      // No child: the usage text, and a message longer than the output buffer.
      {closedPipe, {}, "", "write error: broken pipe"},
      {fullDisk, {std::string(100000, 'x')}, "", "write error: no space left on device"},
  };
  size_t tars = 0;
  size_t screens = 0;
  for (const Case& c : cases) {
    hwtest::ToolRun run = runWithPerl(dir, c.setup, c.words, {recordersFirst(dir)});
    const std::string what = c.words.empty() ? "usage" : c.words[0].substr(0, 10);
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_EQ(hwtest::logMessage(run.err), c.error) << what;
    tars += std::string(c.program) == "tar" ? 1 : 0;
    screens += std::string(c.program) == "screen" ? 1 : 0;
    EXPECT_EQ(hwtest::recorded(dir, "tar").size(), tars) << what;
    EXPECT_EQ(hwtest::recorded(dir, "screen").size(), screens) << what;
  }
}
