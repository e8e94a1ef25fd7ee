#include "keeper.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using hw::Outcome;

// The report as the keeper writes it: the processes it saw, as it saw them,
// then the outcome. Whatever came first, the outcome reads back whole.
TEST(KeeperReport, StraysThenOutcome) {
  Outcome out = Outcome::exited(2);
  out.leftRunning = {"gzip (pid 43)", "odd name (pid 44)"};
  const std::string report = hw::strayOf(42, 1234) + hw::strayOf(43, 99) + hw::reportOf(out);
  std::optional<Outcome> back = hw::outcomeOf(report, "/usr/bin/tar");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->end, Outcome::End::Exited);
  EXPECT_EQ(back->code, 2);
  EXPECT_EQ(back->leftRunning, out.leftRunning);
  const auto strays = hw::straysOf(report);
  ASSERT_EQ(strays.size(), 2U);
  EXPECT_EQ(strays[0], std::make_pair(pid_t{42}, 1234ULL));
  EXPECT_EQ(strays[1], std::make_pair(pid_t{43}, 99ULL));
}

// A keeper cut off leaves no outcome: not before its numbers, not in the
// middle of a field; the processes it told of still read.
TEST(KeeperReport, CutShort) {
  const Outcome done; // exit status 0
  const std::string whole = hw::strayOf(42, 7) + hw::reportOf(done);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string report = whole.substr(0, cut);
    EXPECT_FALSE(hw::outcomeOf(report, "tar")) << cut;
    EXPECT_EQ(hw::straysOf(report).size(), cut >= hw::strayOf(42, 7).size() ? 1U : 0U) << cut;
  }
  EXPECT_TRUE(hw::outcomeOf(whole, "tar"));
}

// A leftover's name is the game's to choose: one that begins with any
// record's tag or looks like one, or holds a newline, reads back as the
// name it is, never as a stray to be killed or as the end; and a report cut
// at any byte is none, its names never taken for the whole list.
TEST(KeeperReport, NamesNeverReadAsRecords) {
  Outcome out = Outcome::exited(0);
  out.leftRunning = {"S1:2 (pid 50)", "E0:0:0:0 (pid 51)",   "L (pid 52)",
                     "+9:9 (pid 53)", "two\nlines (pid 54)", std::string("nul\0x (pid 55)", 14),
                     " (pid 56)"};
  const std::string whole = hw::strayOf(42, 7) + hw::reportOf(out);
  std::optional<Outcome> back = hw::outcomeOf(whole, "tar");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->end, Outcome::End::Exited);
  std::vector<std::string> names = out.leftRunning;
  names[5] = "nul?x (pid 55)";
  EXPECT_EQ(back->leftRunning, names);
  EXPECT_EQ(hw::straysOf(whole), (std::vector<std::pair<pid_t, unsigned long long>>{{42, 7}}));
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string report = whole.substr(0, cut);
    EXPECT_FALSE(hw::outcomeOf(report, "tar")) << cut;
    for (const auto& [pid, start] : hw::straysOf(report)) {
      EXPECT_EQ(pid, 42) << cut;
      EXPECT_EQ(start, 7U) << cut;
    }
  }
  // Anything after the end, or a record of no known kind, is no report.
  EXPECT_FALSE(hw::outcomeOf(whole + hw::strayOf(9, 9), "tar"));
  EXPECT_FALSE(hw::outcomeOf(std::string("X1\0", 3) + hw::reportOf(out), "tar"));
}

// A process's start time is the 22nd field of its /proc stat, counted after
// its name, whatever the name holds: here ") 1 2 3", which would shift a
// count from the first ")".
TEST(KeeperStartTime, TheTwentySecondField) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_NAME, ") 1 2 3", 0, 0, 0);
    static_cast<void>(write(ready[1], "x", 1));
    pause();
    _exit(0);
  }
  close(ready[1]);
  char x = 0;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  std::ifstream in("/proc/" + std::to_string(child) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(stat.find(") 1 2 3)"), std::string::npos) << stat;
  // After the name: field 3 (the state) onwards, one word each.
  std::istringstream after(stat.substr(stat.rfind(')') + 2));
  std::string word;
  for (int field = 3; field <= 22; ++field) {
    after >> word;
  }
  EXPECT_EQ(hw::startTime(child), std::strtoull(word.c_str(), nullptr, 10));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(hw::startTime(child));
}
