#include "trust.h"
#include "way.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tool.h"

using hwtest::TempDir;
using hwtest::writeFile;

namespace {

// An ACL as the kernel stores it: version 2, then tag, permissions, id.
struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};
std::string aclBytes(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  auto put = [&](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) {
      bytes += static_cast<char>(v >> (8 * i) & 0xff);
    }
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}
constexpr std::uint32_t kUndefined = 0xffffffff;
constexpr std::uint16_t kRead = 4, kRW = 6;
constexpr std::uint16_t kUser = 2, kGroup = 8;

// The ACL that setfacl -m makes for one named entry: the owner may read and
// write, the owning group read, others nothing, with the mask given.
std::string aclNaming(std::uint16_t tag, std::uint32_t id, std::uint16_t mask) {
  return aclBytes({{1, kRW, kUndefined},
                   {tag, kRW, id},
                   {4, kRead, kUndefined},
                   {0x10, mask, kUndefined},
                   {0x20, 0, kUndefined}});
}

} // namespace

// Root trusts a file that only root can change; any other user, its own or
// root's that others may not write.
TEST(UntrustedFile, ModeOwnerGroupAcl) {
  struct Case {
    unsigned mode, owner, group;
    bool acl;
    unsigned caller;
    const char* why; // nullptr: trusted
  };
  const Case cases[] = {
      {0600, 1000, 1000, false, 1000, nullptr},
      {0640, 0, 1000, false, 1000, nullptr}, // root:USER 0640, run by the server's user
      {0664, 1000, 1000, false, 1000, nullptr},
      {0640, 0, 1000, false, 0, nullptr},
      {0660, 0, 0, false, 0, nullptr}, // root's own group
      {0600, 1000, 0, false, 0, "owned by another user"},
      {0644, 1001, 1000, false, 1000, "owned by another user"},
      {0602, 0, 0, false, 0, "writable by other users"},
      {0646, 1001, 1000, false, 1000, "writable by other users"},
      {0660, 0, 1000, false, 0, "writable by its group"},
      {0640, 0, 1000, true, 0, "writable by another user through its ACL"},
  };
  for (const Case& c : cases) {
    const char* why = hw::untrustedFile({S_IFREG | c.mode, c.owner, c.group, c.acl}, c.caller);
    EXPECT_STREQ(why, c.why) << std::oct << c.mode << std::dec << " " << c.owner << ":" << c.group
                             << " acl " << c.acl << " by " << c.caller;
  }
}

TEST(UntrustedFolder, OnlyRootMayChangeIt) {
  struct Case {
    unsigned mode, owner, group;
    bool acl;
    const char* why;
  };
  const Case cases[] = {
      {0755, 0, 0, false, nullptr},
      {0775, 0, 0, false, nullptr},
      {01777, 0, 0, false, nullptr}, // /tmp: entries are their owners' alone
      {0750, 0, 1000, false, nullptr},
      {0700, 1000, 1000, false, "owned by another user"}, // /opt/NAME, the game's
      {01777, 1000, 0, false, "owned by another user"},
      {0775, 0, 1000, false, "writable by another user"},
      {0757, 0, 0, false, "writable by another user"},
      {0755, 0, 0, true, "writable by another user"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(hw::untrustedFolder({S_IFDIR | c.mode, c.owner, c.group, c.acl}), c.why)
        << std::oct << c.mode << std::dec << " " << c.owner << ":" << c.group << " " << c.acl;
  }
}

TEST(AclLetsOthersWrite, EntriesAndMask) {
  struct Case {
    const char* what;
    std::string acl;
    unsigned group;
    bool writes;
  };
  const Case cases[] = {
      {"owner, group, others only",
       aclBytes({{1, kRW, kUndefined}, {4, kRead, kUndefined}, {0x20, kRead, kUndefined}}), 1000,
       false},
      {"a user who may write", aclNaming(kUser, 1000, kRW), 0, true},
      {"a user who may write, masked", aclNaming(kUser, 1000, kRead), 0, false},
      {"a group who may write", aclNaming(kGroup, 1000, kRW), 0, true},
      {"root named", aclNaming(kUser, 0, kRW), 0, false},
      {"the owning group writes, not root's",
       aclBytes({{1, kRW, kUndefined},
                 {4, kRW, kUndefined},
                 {0x10, kRW, kUndefined},
                 {0x20, 0, kUndefined}}),
       1000, true},
      {"cut short", aclBytes({{1, kRW, kUndefined}}).substr(0, 9), 0, true},
      {"another version", std::string("\x01\0\0\0", 4), 0, true},
      {"an unknown tag", aclBytes({{0x40, 0, 0}}), 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hw::aclLetsOthersWrite(c.acl, c.group), c.writes) << c.what;
  }
}

namespace {

// Why root's read of path is refused, as the tool reads config.yml; "" when
// it is read.
std::string trustOf(const std::string& path) {
  hw::Result<std::string> read = hw::readTrusted(path, 100);
  const std::string open = "open " + path + ": ";
  if (read.ok()) {
    return "";
  }
  return read.error().rfind(open, 0) == 0 ? read.error().substr(open.size()) : read.error();
}

} // namespace

// Root follows the way to the file: a folder, or a link, that another user
// can change leads root's read anywhere, and is refused; so is an ACL that
// lets another user write the file.
TEST(TrustedFile, TheWayForRoot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the way is looked at for root alone";
  }
  TempDir dir;
  mkdir((dir / "etc").c_str(), 0755);
  writeFile(dir / "etc/config.yml", "x", 0640);
  EXPECT_EQ(trustOf(dir / "etc/config.yml"), "");

  // The game's folder: it can put anything at the name.
  mkdir((dir / "game").c_str(), 0755);
  writeFile(dir / "game/config.yml", "x", 0640);
  ASSERT_EQ(chown((dir / "game").c_str(), 1000, 1000), 0);
  EXPECT_EQ(trustOf(dir / "game/config.yml"), "in " + dir / "game" + ", owned by another user");
  // A link there that leads to root's own file is just as replaceable.
  symlink((dir / "etc/config.yml").c_str(), (dir / "game/link.yml").c_str());
  EXPECT_EQ(trustOf(dir / "game/link.yml"), "in " + dir / "game" + ", owned by another user");

  // Root's folder, writable by another group.
  mkdir((dir / "shared").c_str(), 0775);
  ASSERT_EQ(chown((dir / "shared").c_str(), 0, 1000), 0);
  chmod((dir / "shared").c_str(), 0775);
  writeFile(dir / "shared/config.yml", "x", 0640);
  EXPECT_EQ(trustOf(dir / "shared/config.yml"),
            "in " + dir / "shared" + ", writable by another user");

  // A link in root's folder through a link that another user owns, and one
  // of root's that leads through the game's folder.
  ASSERT_EQ(symlink((dir / "etc/config.yml").c_str(), (dir / "etc/theirs.yml").c_str()), 0);
  ASSERT_EQ(lchown((dir / "etc/theirs.yml").c_str(), 1000, 1000), 0);
  EXPECT_EQ(trustOf(dir / "etc/theirs.yml"),
            "through " + dir / "etc/theirs.yml" + ", a link owned by another user");
  ASSERT_EQ(symlink("../game/config.yml", (dir / "etc/via.yml").c_str()), 0);
  EXPECT_EQ(trustOf(dir / "etc/via.yml"), "in " + dir / "game" + ", owned by another user");
  ASSERT_EQ(symlink("config.yml", (dir / "etc/mine.yml").c_str()), 0);
  EXPECT_EQ(trustOf(dir / "etc/mine.yml"), "");
  EXPECT_EQ(trustOf(dir / "etc/../etc/./config.yml"), "");

  // The file itself: its group may write, or an ACL lets a user write.
  writeFile(dir / "etc/group.yml", "x", 0660);
  ASSERT_EQ(chown((dir / "etc/group.yml").c_str(), 0, 1000), 0);
  chmod((dir / "etc/group.yml").c_str(), 0660);
  EXPECT_EQ(trustOf(dir / "etc/group.yml"), "writable by its group");
  writeFile(dir / "etc/acl.yml", "x", 0640);
  const std::string acl = aclNaming(kUser, 1000, kRW);
  if (setxattr((dir / "etc/acl.yml").c_str(), "system.posix_acl_access", acl.data(), acl.size(),
               0) == 0) {
    EXPECT_EQ(trustOf(dir / "etc/acl.yml"), "writable by another user through its ACL");
    // The same on a folder on the way.
    ASSERT_EQ(setxattr((dir / "etc").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
              0);
    EXPECT_EQ(trustOf(dir / "etc/config.yml"), "in " + dir / "etc" + ", writable by another user");
  }
}

// Relative to the working folder, whose own way counts just the same.
TEST(TrustedFile, RelativeToTheWorkingFolder) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the way is looked at for root alone";
  }
  TempDir dir;
  mkdir((dir / "game").c_str(), 0755);
  writeFile(dir / "game/config.yml", "x", 0640);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((dir / "game").c_str()), 0);
  EXPECT_EQ(trustOf("config.yml"), "");
  ASSERT_EQ(chown((dir / "game").c_str(), 1000, 1000), 0);
  EXPECT_EQ(trustOf("config.yml"), "in " + dir / "game" + ", owned by another user");
  ASSERT_EQ(chdir(cwd), 0);
}

namespace {

// Whether the kernel lets a user other than root, in the file's group
// alone, write it: access(2) in a child that became that user.
bool kernelLetsGroupWrite(const std::string& path, gid_t group) {
  const pid_t child = fork();
  if (child == 0) {
    const gid_t groups[] = {group};
    const bool became = setgroups(1, groups) == 0 && setgid(group) == 0 && setuid(65534) == 0;
    _exit(!became ? 2 : access(path.c_str(), W_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot become a user";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// With an ACL, the mode's group bits are its mask: the owning group writes
// only through its own entry, within the mask. Each row beside the
// kernel's own answer for a user of that group.
TEST(TrustedFile, AclMaskAsTheKernelReadsIt) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the way is looked at for root alone";
  }
  constexpr std::uint16_t kNone = 0;
  struct Case {
    const char* what;
    std::uint16_t group, mask;
    bool groupWrites;
  };
  const Case cases[] = {
      {"group r--, mask rw-, only root named", kRead, kRW, false},
      {"group rw-, mask r--", kRW, kRead, false},
      {"group rw-, mask rw-", kRW, kRW, true},
      {"group rw-, mask ---", kRW, kNone, false},
  };
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  for (const Case& c : cases) {
    const std::string file = dir / "config.yml";
    unlink(file.c_str());
    writeFile(file, "x", 0640);
    ASSERT_EQ(chown(file.c_str(), 0, 1000), 0);
    const std::string acl = aclBytes({{1, kRW, kUndefined},
                                      {kUser, kRW, 0},
                                      {4, c.group, kUndefined},
                                      {0x10, c.mask, kUndefined},
                                      {0x20, 0, kUndefined}});
    if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "no ACLs on this file system";
    }
    ASSERT_EQ(kernelLetsGroupWrite(file, 1000), c.groupWrites) << c.what;
    EXPECT_EQ(trustOf(file), c.groupWrites ? "writable by another user through its ACL" : "")
        << c.what;
  }
}

// Root judges the way before it opens anything at its end: a link that the
// game's account plants in its folder, to a device that acts when opened
// or to any file of root's, is refused without being opened.
TEST(TrustedFile, JudgedBeforeItIsOpened) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the way is looked at for root alone";
  }
  TempDir dir;
  mkdir((dir / "etc").c_str(), 0755);
  writeFile(dir / "etc/secret", "server: {}\n", 0600);
  mkfifo((dir / "etc/fifo").c_str(), 0600);
  mkdir((dir / "game").c_str(), 0755);
  ASSERT_EQ(chown((dir / "game").c_str(), 65534, 65534), 0);
  for (const char* target : {"etc/secret", "etc/fifo"}) {
    unlink((dir / "game/config.yml").c_str());
    ASSERT_EQ(symlink((dir / target).c_str(), (dir / "game/config.yml").c_str()), 0);
    ASSERT_EQ(lchown((dir / "game/config.yml").c_str(), 65534, 65534), 0);
    hwtest::OpenWatch watch(dir / target);
    EXPECT_EQ(trustOf(dir / "game/config.yml"),
              std::string(target) == "etc/fifo" ? "not a regular file"
                                                : "in " + dir / "game" + ", owned by another user")
        << target;
    EXPECT_FALSE(watch.opened()) << target;
  }
}

namespace {

// What fn says, run in a child of its own mount namespace (and private
// mounts), so that what it mounts, or where it changes its root, goes with
// it whatever happens.
std::string inChild(const std::function<std::string()>& fn) {
  int out[2];
  if (pipe(out) != 0) {
    return "no pipe";
  }
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string said = "cannot make a mount namespace";
    if (unshare(CLONE_NEWNS) == 0 &&
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      said = fn();
    }
    const ssize_t n = write(out[1], said.data(), said.size());
    _exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string said;
  char buf[512];
  ssize_t n = 0;
  while ((n = read(out[0], buf, sizeof buf)) > 0) {
    said.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  waitpid(child, nullptr, 0);
  return said;
}

} // namespace

// What root's own group may write is root's; a chain of twenty links, and
// links to absolute paths, lead where the kernel would lead.
TEST(TrustedFile, RootsGroupAndLinks) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the way is looked at for root alone";
  }
  TempDir dir;
  mkdir((dir / "etc").c_str(), 0775);
  chmod((dir / "etc").c_str(), 0775);
  writeFile(dir / "etc/config.yml", "x", 0660);
  chmod((dir / "etc/config.yml").c_str(), 0660);
  EXPECT_EQ(trustOf(dir / "etc/config.yml"), "");
  ASSERT_EQ(symlink((dir / "etc/config.yml").c_str(), (dir / "etc/link0").c_str()), 0);
  for (int i = 1; i <= 20; ++i) {
    const std::string to = "link" + std::to_string(i - 1);
    ASSERT_EQ(symlink(to.c_str(), (dir / ("etc/link" + std::to_string(i))).c_str()), 0);
  }
  EXPECT_EQ(trustOf(dir / "etc/link20"), "");
  EXPECT_EQ(trustOf(dir / "etc/link0"), "");
}

// A file system that has no ACLs (ramfs) has none that lets anyone write;
// an ACL too big to read may let anyone, and is refused.
TEST(TrustedFile, AclsThatCannotBeRead) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the way is looked at for root alone";
  }
  TempDir dir;
  mkdir((dir / "m").c_str(), 0755);
  const std::string m = dir / "m";
  EXPECT_EQ(inChild([&] {
              if (mount("ramfs", m.c_str(), "ramfs", 0, "mode=0755") != 0) {
                return std::string("no ramfs");
              }
              writeFile(m + "/config.yml", "x", 0644);
              return trustOf(m + "/config.yml");
            }),
            "");
  EXPECT_EQ(inChild([&] {
              if (mount("tmpfs", m.c_str(), "tmpfs", 0, "mode=0755") != 0) {
                return std::string("no tmpfs");
              }
              writeFile(m + "/config.yml", "x", 0644);
              // Six hundred users who may read it: more than a page.
              std::string acl = aclBytes({{1, kRW, kUndefined}});
              for (std::uint32_t uid = 2000; uid < 2600; ++uid) {
                acl += aclBytes({{kUser, kRead, uid}}).substr(4);
              }
              acl += aclBytes(
                         {{4, kRead, kUndefined}, {0x10, kRead, kUndefined}, {0x20, 0, kUndefined}})
                         .substr(4);
              if (setxattr((m + "/config.yml").c_str(), "system.posix_acl_access", acl.data(),
                           acl.size(), 0) != 0) {
                return std::string("no big ACL: ") + std::strerror(errno);
              }
              return trustOf(m + "/config.yml");
            }),
            "writable by another user through its ACL");
}

// An ACL's mask limits the named entries and the group, never the others.
TEST(TrustedFile, AclMaskLeavesTheOthers) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the way is looked at for root alone";
  }
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  const std::string file = dir / "config.yml";
  writeFile(file, "x", 0644);
  const std::string acl = aclBytes({{1, kRW, kUndefined},
                                    {4, kRead, kUndefined},
                                    {0x10, kRead, kUndefined},
                                    {0x20, kRW, kUndefined}});
  if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs on this file system";
  }
  EXPECT_EQ(trustOf(file), "writable by other users");
}

// "/" is on every way: a root that others may write (a chroot's) is refused.
TEST(TrustedFile, TheRootFolderItself) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the way is looked at for root alone";
  }
  TempDir dir;
  mkdir((dir / "root").c_str(), 0777);
  chmod((dir / "root").c_str(), 0777);
  writeFile(dir / "root/config.yml", "x", 0644);
  mkdir((dir / "root/proc").c_str(), 0555);
  const std::string root = dir / "root";
  EXPECT_EQ(inChild([&] {
              // /proc, through which an ACL is read.
              if (mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) !=
                      0 ||
                  chroot(root.c_str()) != 0 || chdir("/") != 0) {
                return std::string("no chroot");
              }
              return trustOf("/config.yml");
            }),
            "in /, writable by another user");
}

// Another user reads its own file in its own folder, which root's walk
// would refuse: that walk is root's alone.
TEST(TrustedFile, AnotherUsersOwnFolder) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs a user to become";
  }
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  mkdir((dir / "mine").c_str(), 0700);
  writeFile(dir / "mine/config.yml", "x", 0600);
  ASSERT_EQ(chown((dir / "mine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((dir / "mine/config.yml").c_str(), 65534, 65534), 0);
  const std::string file = dir / "mine/config.yml";
  EXPECT_EQ(inChild([&] {
              if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                return std::string("cannot become nobody");
              }
              return trustOf(file);
            }),
            "");
}

// A session leader with no terminal that reads a terminal as its config
// (a pty's other end, by its name or a link to it) never gets it as its
// controlling terminal, as root or not.
TEST(TrustedFile, NoControllingTerminalFromTheRead) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  chmod(slave.c_str(), 0666);
  for (bool asNobody : {false, true}) {
    if (asNobody && geteuid() != 0) {
      continue;
    }
    EXPECT_EQ(inChild([&] {
                if (setsid() < 0) {
                  return std::string("no session");
                }
                if (asNobody &&
                    (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
                  return std::string("cannot become nobody");
                }
                static_cast<void>(hw::readTrusted(slave, 100));
                const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
                return std::string(tty < 0 ? "none" : "a controlling terminal");
              }),
              "none")
        << (asNobody ? "nobody" : "root");
  }
  close(master);
}
