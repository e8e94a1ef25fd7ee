#include "ctl_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

using hwtest::TempDir;

namespace {

bool there(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

} // namespace

// Root's folders are made only on a way that is root's alone: a folder
// that another user may write, or a link, on the way makes nothing there
// or where the link leads; a good way gets each missing folder, the last
// of its mode whatever the umask.
TEST(CtlWrite, RootsFolderOnlyOnRootsWay) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "root's folders are judged for root";
  }
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  mkdir((dir / "open").c_str(), 0755);
  chmod((dir / "open").c_str(), 0777);
  mkdir((dir / "elsewhere").c_str(), 0755);
  // A link of another user's (one of root's is root's own way).
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(lchown((dir / "link").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(hw::rootsFolder(dir / "open/x", 0700).ok());
  EXPECT_FALSE(there(dir / "open/x"));
  EXPECT_FALSE(hw::rootsFolder(dir / "link/x", 0700).ok());
  EXPECT_FALSE(there(dir / "elsewhere/x"));
  EXPECT_FALSE(hw::replaceFile(dir / "link", "f", "text").ok());
  EXPECT_FALSE(there(dir / "elsewhere/f"));

  const mode_t old = umask(077);
  const hw::Status made = hw::rootsFolder(dir / "a/b/c", 0750);
  umask(old);
  ASSERT_TRUE(made.ok()) << made.error();
  struct stat st {};
  ASSERT_EQ(stat((dir / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
  ASSERT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750U);
  // Made already, it is kept as it is.
  EXPECT_TRUE(hw::rootsFolder(dir / "a/b/c", 0700).ok());
  ASSERT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750U);
}

// Root's files are written whole, never through what stands at the name: a
// link there is replaced, and what it led to is untouched; a folder that
// another user can write is refused.
TEST(CtlWrite, ReplacesNeverFollows) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "root's files";
  }
  TempDir dir;
  const std::string etc = dir / "etc";
  ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
  hwtest::writeFile(dir / "victim", "root's");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (etc + "/offsite.env").c_str()), 0);
  ASSERT_TRUE(hw::replaceFile(etc, "offsite.env", "RESTIC_REPOSITORY=x\n").ok());
  EXPECT_EQ(hwtest::readText(dir / "victim"), "root's");
  struct stat st {};
  ASSERT_EQ(lstat((etc + "/offsite.env").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  EXPECT_EQ(hwtest::readText(etc + "/offsite.env"), "RESTIC_REPOSITORY=x\n");
  // A folder made where there was none, in a parent of root's.
  ASSERT_TRUE(hw::replaceFile(etc + "/units.d", "local.conf", "[Service]\n", 0644).ok());
  ASSERT_EQ(stat((etc + "/units.d/local.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644U);
  ASSERT_EQ(chmod(etc.c_str(), 0777), 0);
  hw::Status open = hw::replaceFile(etc, "offsite.env", "y");
  EXPECT_FALSE(open.ok());
  EXPECT_EQ(hwtest::readText(etc + "/offsite.env"), "RESTIC_REPOSITORY=x\n");
}
