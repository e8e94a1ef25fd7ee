#include "ctl_offsite.h"
#include "ctl_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

using hwtest::TempDir;

// What may become a line of offsite.env, and which repositories are folders
// of this machine that the copy's units are then let write.
TEST(CtlOffsite, RepositoryWords) {
  struct Case {
    std::string repository;
    bool ok;
    std::optional<std::string> folder; // for one that is taken
  };
  const Case cases[] = {
      {"sftp:backup@host:/srv/restic/x", true, std::nullopt},
      {"rest:http://x:pw@127.0.0.1:18000/x/", true, std::nullopt},
      {"s3:s3.example.org/bucket", true, std::nullopt},
      {"/srv/restic/x", true, "/srv/restic/x"},
      {"local:/srv/restic/x/", true, "/srv/restic/x"},
      {"/srv/restic/x\nRESTIC_PASSWORD_COMMAND=sh -c id", false, std::nullopt},
      {"rest:http://h/\rx", false, std::nullopt},
      {" sftp:h:/x", false, std::nullopt},
      {"", false, std::nullopt},
      {"/opt/x/restic", false, std::nullopt},
      {"/var/backups/x", false, std::nullopt},
      {"/etc/hostwright/x", false, std::nullopt},
      {"/", false, std::nullopt},
      {"/srv/../opt/x", false, std::nullopt},
      {"/srv/a b", false, std::nullopt},
      {"/srv/$x", false, std::nullopt},
  };
  for (const Case& c : cases) {
    hw::Status word = hw::repositoryWord(c.repository);
    hw::Result<std::optional<std::string>> local = hw::localFolder(c.repository);
    EXPECT_EQ(word.ok() && local.ok(), c.ok) << c.repository;
    if (c.ok && local.ok()) {
      EXPECT_EQ(local.value(), c.folder) << c.repository;
    }
  }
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
