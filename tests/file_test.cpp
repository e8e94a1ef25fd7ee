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

// What stands at a path, a link not followed even when it leads nowhere.
TEST(EntryAt, Kinds) {
  TempDir dir;
  writeFile(dir / "file", "x");
  symlink("file", (dir / "link").c_str());
  symlink("nowhere", (dir / "dangling").c_str());
  mkfifo((dir / "fifo").c_str(), 0644);
  EXPECT_EQ(hw::entryAt(dir / "file"), hw::Entry::Regular);
  EXPECT_EQ(hw::entryAt(dir / "link"), hw::Entry::Link);
  EXPECT_EQ(hw::entryAt(dir / "dangling"), hw::Entry::Link);
  EXPECT_EQ(hw::entryAt(dir / "fifo"), hw::Entry::Other);
  EXPECT_EQ(hw::entryAt(dir.path), hw::Entry::Other);
  EXPECT_EQ(hw::entryAt(dir / "none"), hw::Entry::None);
}

// Rename and sync name what failed and why.
TEST(FileCalls, Errors) {
  TempDir dir;
  EXPECT_EQ(hw::renameFile(dir / "a", dir / "b"),
            "rename " + dir / "a" + " " + dir / "b" + ": no such file or directory");
  EXPECT_EQ(hw::syncToDisk(dir / "a", dir.path),
            "sync " + dir / "a" + ": no such file or directory");
  writeFile(dir / "a", "x");
  EXPECT_EQ(hw::syncToDisk(dir / "a", dir.path), std::nullopt);
  // A folder that cannot be opened: the file system is synced instead.
  EXPECT_EQ(hw::syncToDisk(dir / "a", dir / "missing"), std::nullopt);
}

// A held lock makes another lock on the folder wait, and asks it again and
// again whether to give up; a missing folder is not locked and does not fail.
TEST(FolderLock, Exclusive) {
  TempDir dir;
  auto never = [] { return false; };
  {
    hw::FolderLock lock(dir.path, never);
    ASSERT_GE(lock.fd, 0);
    EXPECT_NE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC, 0);
    int other = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    close(other);
    int asked = 0;
    hw::FolderLock waiting(dir.path, [&] { return ++asked == 3; });
    EXPECT_TRUE(waiting.gaveUp);
    EXPECT_EQ(waiting.fd, -1);
    EXPECT_EQ(asked, 3);
  }
  int after = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0);
  close(after);
  hw::FolderLock missing(dir / "missing", never);
  EXPECT_EQ(missing.fd, -1);
  EXPECT_FALSE(missing.gaveUp);
}
