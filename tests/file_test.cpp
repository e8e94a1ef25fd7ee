#include "file.h"

#include <gtest/gtest.h>

#include "tool.h"

// The whole file, and the system's texts for files that cannot be read.
TEST(ReadFile, ContentsAndErrors) {
  hwtest::TempDir dir;
  hw::Result<std::string> missing = hw::readFile(dir / "config.yml");
  EXPECT_EQ(missing.error, "open " + dir / "config.yml" + ": no such file or directory");
  hw::Result<std::string> folder = hw::readFile(dir.path);
  EXPECT_EQ(folder.error, "read " + dir.path + ": is a directory");
  hwtest::writeFile(dir / "c.yml", std::string("server: {}\n\0x", 13));
  EXPECT_EQ(hw::readFile(dir / "c.yml").value, std::string("server: {}\n\0x", 13));
}
