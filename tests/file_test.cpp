#include "file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

using hwtest::TempDir;
using hwtest::writeFile;

// The whole file, and the system's texts for files that cannot be read.
TEST(ReadFile, ContentsAndErrors) {
  TempDir dir;
  hw::Result<std::string> missing = hw::readFile(dir / "config.yml", 100);
  EXPECT_EQ(missing.error, "open " + dir / "config.yml" + ": no such file or directory");
  hw::Result<std::string> folder = hw::readFile(dir.path, 100);
  EXPECT_EQ(folder.error, "read " + dir.path + ": is a directory");
  writeFile(dir / "c.yml", std::string("server: {}\n\0x", 13));
  EXPECT_EQ(hw::readFile(dir / "c.yml", 100).value, std::string("server: {}\n\0x", 13));
}

// Up to the limit a file is read whole; one byte more, or a file that never
// ends, is refused.
TEST(ReadFile, Limit) {
  TempDir dir;
  writeFile(dir / "exact", std::string(70000, 'x'));
  EXPECT_EQ(hw::readFile(dir / "exact", 70000).value, std::string(70000, 'x'));
  EXPECT_EQ(hw::readFile(dir / "exact", 69999).error, "read " + dir / "exact" + ": file too large");
  EXPECT_EQ(hw::readFile("/dev/zero", 1 << 20).error, "read /dev/zero: file too large");
  writeFile(dir / "empty", "");
  EXPECT_EQ(hw::readFile(dir / "empty", 0).value, "");
}

// A mark changes when a file is written, truncated or replaced, and not when
// it is only read.
TEST(FileMark, Changes) {
  TempDir dir;
  std::string f = dir / "a.tgz";
  EXPECT_TRUE(hw::sameMark(hw::fileMark(f), std::nullopt));
  writeFile(f, "");
  std::optional<hw::FileMark> first = hw::fileMark(f);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->regular);
  hwtest::readText(f);
  EXPECT_TRUE(hw::sameMark(first, hw::fileMark(f)));
  usleep(10000);
  close(open(f.c_str(), O_WRONLY | O_TRUNC)); // an empty file truncated again still counts
  EXPECT_FALSE(hw::sameMark(first, hw::fileMark(f)));
  EXPECT_FALSE(hw::fileMark(dir.path)->regular);
}

// A held lock makes another lock on the folder wait; a missing folder is
// not locked and does not fail.
TEST(FolderLock, Exclusive) {
  TempDir dir;
  {
    hw::FolderLock lock(dir.path);
    ASSERT_GE(lock.fd, 0);
    EXPECT_NE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC, 0);
    int other = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    close(other);
  }
  int after = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0);
  close(after);
  EXPECT_EQ(hw::FolderLock(dir / "missing").fd, -1);
}
