#include "run.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "path_lookup.h"
#include "tool.h"

using hwtest::recordersFirst;
using hwtest::runTool;
using hwtest::TempDir;
using hwtest::writeFile;

namespace {
// The run's outcome in the tool's words.
std::optional<std::string> runAndWait(const hw::Invocation& inv) {
  return hw::outcomeText(hw::runAndWait(inv)).errorIfAny();
}
} // namespace

// A child that ends with status 0 is a success.
TEST(RunAndWait, Success) { EXPECT_EQ(runAndWait({"true", {}}), std::nullopt); }

// A name not on PATH gives the not-found text and runs nothing.
TEST(RunAndWait, NotFound) {
  EXPECT_EQ(runAndWait({"hostwright-no-such-program", {"x"}}),
            "exec: \"hostwright-no-such-program\": executable file not found in $PATH");
}

// A start that the system refuses names the path and the lower-case reason;
// for a name found on PATH, the path it was found at.
TEST(RunAndWait, RefusedStart) {
  TempDir dir;
  writeFile(dir / "junk", "\x01\x02\x03 not a program\n", 0755);
  writeFile(dir / "plain", "#!/bin/sh\n", 0644);
  EXPECT_EQ(runAndWait({dir / "junk", {}}), "fork/exec " + dir / "junk" + ": exec format error");
  EXPECT_EQ(runAndWait({dir / "plain", {}}), "fork/exec " + dir / "plain" + ": permission denied");
  EXPECT_EQ(runAndWait({dir / "absent", {}}),
            "fork/exec " + dir / "absent" + ": no such file or directory");
  hwtest::EnvGuard env({"PATH"});
  setenv("PATH", dir.path.c_str(), 1);
  EXPECT_EQ(runAndWait({"junk", {}}), "fork/exec " + dir / "junk" + ": exec format error");
}

// Exit statuses and the names of real signals that end a child.
TEST(RunAndWait, StatusAndSignal) {
  EXPECT_EQ(runAndWait({"sh", {"-c", "exit 3"}}), "exit status 3");
  EXPECT_EQ(runAndWait({"sh", {"-c", "exit 255"}}), "exit status 255");
  struct Case {
    const char* signal;
    const char* text;
  };
  const Case cases[] = {
      {"HUP", "signal: hangup"},
      {"INT", "signal: interrupt"},
      {"KILL", "signal: killed"},
      {"USR1", "signal: user defined signal 1"},
      {"USR2", "signal: user defined signal 2"},
      {"PIPE", "signal: broken pipe"},
      {"ALRM", "signal: alarm clock"},
      {"TERM", "signal: terminated"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runAndWait({"sh", {"-c", std::string("kill -") + c.signal + " $$"}}), c.text)
        << c.signal;
  }
  // A core dump is flagged in the wait status, whether or not one was written.
  EXPECT_EQ(hw::waitStatusText(SIGSEGV | 0x80).errorIfAny(),
            "signal: segmentation fault (core dumped)");
  EXPECT_EQ(hw::waitStatusText(SIGABRT).errorIfAny(), "signal: aborted");
}

// The child gets each word unchanged, and its streams are /dev/null with
// standard input opened read-only.
TEST(RunAndWait, WordsAndStreams) {
  TempDir dir;
  std::string report = dir / "report";
  ASSERT_EQ(runAndWait({"sh",
                        {"-c",
                         "printf '[%s]' \"$@\" > " + report +
                             "; r=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; "
                             "grep flags /proc/$$/fdinfo/$fd; done); echo \"$r\" >> " +
                             report,
                         "sh", "two words", "", "$HOME;*"}}),
            std::nullopt);
  std::string text = hwtest::readText(report);
  EXPECT_EQ(text.substr(0, text.find('\n') - std::string("/dev/null").size()),
            "[two words][][$HOME;*]");
  size_t pos = 0;
  int flags[3] = {};
  for (int fd = 0; fd < 3; ++fd) {
    pos = text.find("/dev/null\n", pos);
    ASSERT_NE(pos, std::string::npos) << text;
    pos = text.find("flags:", pos);
    flags[fd] = static_cast<int>(std::strtol(text.c_str() + pos + 6, nullptr, 8));
  }
  EXPECT_EQ(flags[0] & 3, 0) << "standard input must be read-only";
  EXPECT_EQ(flags[1] & 3, 1);
  EXPECT_EQ(flags[2] & 3, 1);
}

// The tests' recorder keeps each call's words whole, a word that begins or
// ends with a newline and an empty one among them.
TEST(Recorder, WordsWhole) {
  TempDir dir;
  hwtest::recorder(dir, "rec");
  const std::vector<std::string> first{"\nstarts", "", "ends\n", "\n"};
  const std::vector<std::string> second{};
  const std::vector<std::string> third{"x"};
  for (const auto& words : {first, second, third}) {
    ASSERT_EQ(runAndWait({dir / "bin/rec", words}), std::nullopt);
  }
  EXPECT_EQ(hwtest::recorded(dir, "rec"),
            (std::vector<std::vector<std::string>>{first, second, third}));
}

// The word list of a failed command, as the stop message prints it.
TEST(WordsText, Brackets) {
  EXPECT_EQ(hw::wordsText({"screen", {"-S", "", "-X", "stuff", "/quit\n"}}),
            "[screen -S  -X stuff /quit\n]");
}

// A word with a NUL byte cannot be handed to a program: refused, and
// nothing runs.
TEST(RunAndWait, NulByteRefused) {
  const std::string truePath = hw::lookPath("true").value_or("?");
  EXPECT_EQ(runAndWait({"true", {"a", std::string("b\0k", 3)}}),
            "fork/exec " + truePath + ": invalid argument");
  // In the program's name too: "/usr/bin/true\0x" would run true.
  const std::string cutName = truePath + std::string("\0x", 2);
  EXPECT_EQ(runAndWait({cutName, {}}), "fork/exec " + cutName + ": invalid argument");
  TempDir dir;
  hwtest::tarRecorder(dir);
  writeFile(dir / "config.yml", "server:\n  backupDir: \"b\\0k\"\n");
  // What the path names up to its NUL byte is never touched.
  writeFile(dir / "b", "keep");
  hwtest::ToolRun run = runTool(dir.path, {"backup", "saves"}, {recordersFirst(dir)});
  EXPECT_EQ(hwtest::readText(dir / "b"), "keep");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Backing up saves\nBackup Failed: fork/exec " + dir / "bin/tar" +
                         ": invalid argument\n");
  EXPECT_FALSE(hwtest::exists(dir / "tar.args"));
}

// The child's output goes to the descriptor given, even when that is one of
// the tool's own standard streams, which the child's others are opened over;
// its other streams stay on /dev/null.
TEST(RunAndWait, OutputDescriptor) {
  TempDir dir;
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  for (hw::Wait wait : {hw::Wait::Child, hw::Wait::Descendants}) {
    const std::string out = dir / "out";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);
    hw::Invocation inv{"sh", {"-c", "echo out; echo err >&2; read x && echo read"}, 0};
    const hw::Outcome ran = hw::runAndWait(inv, wait);
    ASSERT_EQ(dup2(saved, 0), 0);
    EXPECT_TRUE(ran.exitedWith(1)) << static_cast<int>(wait);
    EXPECT_EQ(hwtest::readText(out), "out\n") << static_cast<int>(wait);
  }
  close(saved);
}
