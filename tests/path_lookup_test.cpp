#include "path_lookup.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run.h"
#include "tool.h"

using hwtest::TempDir;
using hwtest::writeFile;

namespace {
// What running the name comes to, in the tool's words.
std::optional<std::string> runName(const std::string& name) {
  return hw::outcomeText(hw::runAndWait({name, {}})).errorIfAny();
}
} // namespace

// PATH is searched in order for a regular file with an execute bit.
TEST(LookPath, Search) {
  TempDir dir;
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  mkdir((dir / "a/prog").c_str(), 0755); // a folder is no program
  writeFile(dir / "a/tool", "", 0644);   // nor is a file without an execute bit
  writeFile(dir / "b/prog", "", 0755);
  writeFile(dir / "b/tool", "", 0755);
  hwtest::EnvGuard env({"PATH"});
  setenv("PATH", (dir / "a" + ":" + dir / "b").c_str(), 1);
  EXPECT_EQ(hw::lookPath("prog"), dir / "b/prog");
  EXPECT_EQ(hw::lookPath("tool"), dir / "b/tool");
  EXPECT_EQ(hw::lookPath("nothing"), std::nullopt);
  EXPECT_EQ(hw::lookPath("./given/as/is"), "./given/as/is");
  setenv("PATH", (dir / "a" + "::").c_str(), 1);
  EXPECT_EQ(hw::lookPath("prog"), std::nullopt);
}

// A file that the caller may not run (another user's 0700 program) is
// passed over, as exec and every shell go on down PATH; when nothing
// runnable is found the message is the usual one.
TEST(LookPath, SkipsWhatTheCallerMayNotRun) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run as another user";
  }
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  writeFile(dir / "a/prog", "#!/bin/sh\n", 0700); // root's, for root alone
  writeFile(dir / "b/prog", "#!/bin/sh\nexit 7\n", 0755);
  writeFile(dir / "a/only", "#!/bin/sh\n", 0700);
  const pid_t child = fork();
  if (child == 0) {
    setenv("PATH", (dir / "a" + ":" + dir / "b").c_str(), 1);
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      _exit(2);
    }
    const bool skipped = hw::lookPath("prog") == dir / "b/prog" &&
                         runName("prog") == "exit status 7" &&
                         hw::lookPath("only") == std::nullopt &&
                         runName("only") == "exec: \"only\": executable file not found in $PATH";
    _exit(skipped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Root may run either, and takes the first.
  hwtest::EnvGuard env({"PATH"});
  setenv("PATH", (dir / "a" + ":" + dir / "b").c_str(), 1);
  EXPECT_EQ(hw::lookPath("prog"), dir / "a/prog");
}

// An empty or relative PATH entry is never looked in, so a program that
// only the working folder holds is not found (an attacker's ./tar in a
// folder that root runs in); an unset PATH names no folder at all.
TEST(LookPath, OnlyAbsoluteEntries) {
  TempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  writeFile(dir / "tar", "#!/bin/sh\ntouch ran\n", 0755);
  writeFile(dir / "sub/tar", "#!/bin/sh\ntouch ran\n", 0755);
  hwtest::EnvGuard env({"PATH"});
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  for (const char* path : {"/nonexistent::/nonexistent", ":/nonexistent", "/nonexistent:", ".",
                           "sub", "./sub:/nonexistent", ""}) {
    setenv("PATH", path, 1);
    EXPECT_EQ(hw::lookPath("tar"), std::nullopt) << path;
    EXPECT_EQ(runName("tar"), "exec: \"tar\": executable file not found in $PATH") << path;
  }
  EXPECT_FALSE(hwtest::exists(dir / "ran"));
  unsetenv("PATH");
  EXPECT_EQ(hw::lookPath("tar"), std::nullopt);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(hw::lookPath("sh"), std::nullopt);
}
