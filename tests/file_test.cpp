#include "file.h"

#include <algorithm>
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
  EXPECT_EQ(missing.error(), "open " + dir / "config.yml" + ": no such file or directory");
  hw::Result<std::string> folder = hw::readFile(dir.path, 100);
  EXPECT_EQ(folder.error(), "open " + dir.path + ": is a directory");
  writeFile(dir / "c.yml", std::string("server: {}\n\0x", 13));
  EXPECT_EQ(hw::readFile(dir / "c.yml", 100).value(), std::string("server: {}\n\0x", 13));
}

// Up to the limit a file is read whole; one byte more is refused.
TEST(ReadFile, Limit) {
  TempDir dir;
  writeFile(dir / "exact", std::string(70000, 'x'));
  EXPECT_EQ(hw::readFile(dir / "exact", 70000).value(), std::string(70000, 'x'));
  EXPECT_EQ(hw::readFile(dir / "exact", 69999).error(),
            "read " + dir / "exact" + ": file too large");
  writeFile(dir / "empty", "");
  EXPECT_EQ(hw::readFile(dir / "empty", 0).value(), "");
}

// Only a regular file is read, and the open never waits: a FIFO with no
// writer, a device, a folder are refused at once, as is a file that the
// caller's check refuses, before it is read.
TEST(ReadFile, OnlyRegularFiles) {
  TempDir dir;
  mkfifo((dir / "fifo").c_str(), 0600);
  EXPECT_EQ(hw::readFile(dir / "fifo", 100).error(),
            "open " + dir / "fifo" + ": not a regular file");
  EXPECT_EQ(hw::readFile("/dev/zero", 100).error(), "open /dev/zero: not a regular file");
  EXPECT_EQ(hw::readFile("/dev/null", 100).error(), "open /dev/null: not a regular file");
  writeFile(dir / "file", "x");
  bool asked = false;
  hw::Result<std::string> refused =
      hw::readFile(dir / "file", 100, [&](int fd, const struct stat& st) -> hw::Status {
        asked = fd >= 0 && S_ISREG(st.st_mode);
        return hw::fail("not yours");
      });
  EXPECT_TRUE(asked);
  EXPECT_EQ(refused.error(), "open " + dir / "file" + ": not yours");
}

// A new file is made only where nothing stands, never through a link, and
// never blocked by a FIFO.
TEST(FolderCalls, CreateOnlyAnew) {
  TempDir dir;
  writeFile(dir / "target", "root's");
  symlink("target", (dir / "link").c_str());
  mkfifo((dir / "fifo").c_str(), 0644);
  hw::Folder folder(dir.path);
  for (const char* taken : {"link", "fifo", "target"}) {
    hw::OwnedFd file(-1);
    EXPECT_EQ(hw::createIn(folder, taken, file), EEXIST) << taken;
    EXPECT_EQ(file.fd, -1) << taken;
  }
  EXPECT_EQ(hwtest::readText(dir / "target"), "root's");
  hw::OwnedFd made(-1);
  ASSERT_EQ(hw::createIn(folder, "new", made), 0);
  struct stat st {};
  ASSERT_EQ(fstat(made.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  EXPECT_NE(fcntl(made.fd, F_GETFD) & FD_CLOEXEC, 0);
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

// The calls on a folder's entries reach the folder that was opened, even
// after its path led elsewhere; a rename never replaces what is there.
TEST(FolderCalls, ReachTheOpenedFolder) {
  TempDir dir;
  mkdir((dir / "out").c_str(), 0755);
  hw::Folder folder(dir / "out");
  ASSERT_GE(folder.fd, 0);
  EXPECT_NE(fcntl(folder.fd, F_GETFD) & FD_CLOEXEC, 0);
  rename((dir / "out").c_str(), (dir / "moved").c_str());
  symlink("elsewhere", (dir / "out").c_str());
  mkdir((dir / "elsewhere").c_str(), 0755);
  writeFile(dir / "moved/a", "a");
  writeFile(dir / "moved/b", "b");
  EXPECT_EQ(hw::entryIn(folder, "a"), hw::Entry::Regular);
  std::vector<std::string> names = hw::namesIn(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(hw::renameIn(folder, "a", "c"), 0);
  EXPECT_EQ(hwtest::readText(dir / "moved/c"), "a");
  // One step, over what was there.
  EXPECT_EQ(hw::renameIn(folder, "b", "c"), 0);
  EXPECT_EQ(hwtest::readText(dir / "moved/c"), "b");
  EXPECT_EQ(hw::renameIn(folder, "a", "d"), ENOENT);
  hw::OwnedFd c(open((dir / "moved/c").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(hw::syncFileIn(folder, "c", c.fd), 0);
  EXPECT_EQ(hw::syncFolder(folder, "c"), 0);
  EXPECT_EQ(hw::syncFileIn(folder, "a", c.fd), ENOENT);
  EXPECT_EQ(hw::removeIn(folder, "c"), 0);
  EXPECT_EQ(hw::entryIn(folder, "c"), hw::Entry::None);
  EXPECT_EQ(hw::removeIn(folder, "c"), ENOENT);
}

// What the sync opens: a file, never through a link, and never blocked by a
// FIFO; and only while the name still shows the file that was written. A
// folder that may be searched but not read is synced through the whole file
// system.
TEST(FolderCalls, SyncOpensOnlyAFile) {
  TempDir dir;
  writeFile(dir / "file", "x");
  writeFile(dir / "other", "y");
  symlink("file", (dir / "link").c_str());
  mkfifo((dir / "fifo").c_str(), 0644);
  mkdir((dir / "sub").c_str(), 0755);
  hw::Folder folder(dir.path);
  hw::OwnedFd written(open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(hw::syncFileIn(folder, "link", written.fd), ELOOP);
  EXPECT_EQ(hw::syncFileIn(folder, "fifo", written.fd), EINVAL);
  EXPECT_EQ(hw::syncFileIn(folder, "sub", written.fd), EISDIR);
  EXPECT_EQ(hw::syncFileIn(folder, "other", written.fd), ESTALE);
  EXPECT_EQ(hw::syncFileIn(folder, "file", written.fd), 0);
  hw::Folder missing(dir / "missing");
  EXPECT_EQ(missing.fd, -1);
  EXPECT_EQ(missing.openError, ENOENT);
}

// A held lock makes another lock on the folder wait, and asks it again and
// again whether to give up; a missing folder is not locked and does not fail.
TEST(FolderLock, Exclusive) {
  TempDir dir;
  auto never = [] { return false; };
  {
    hw::Folder folder(dir.path);
    ASSERT_EQ(hw::lockFolder(folder, never), hw::Lock::Taken);
    int other = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    close(other);
    int asked = 0;
    hw::Folder second(dir.path);
    EXPECT_EQ(hw::lockFolder(second, [&] { return ++asked == 3; }), hw::Lock::GaveUp);
    EXPECT_EQ(asked, 3);
  }
  int after = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0);
  close(after);
  hw::Folder missing(dir / "missing");
  EXPECT_EQ(hw::lockFolder(missing, never), hw::Lock::Unlockable);
}
