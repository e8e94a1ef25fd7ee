#include "ctl_offsite.h"

#include <gtest/gtest.h>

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
