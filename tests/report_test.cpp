#include "report.h"

#include <cerrno>
#include <gtest/gtest.h>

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
