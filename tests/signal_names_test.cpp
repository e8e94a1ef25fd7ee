#include "signal_names.h"

#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <string>

// The names that messages print and that scripts match ("Backup Failed:
// signal: terminated", "Failed to start server: signal: killed").
TEST(SignalNames, WhatMessagesSay) {
  EXPECT_EQ(hw::signalName(SIGHUP), "hangup");
  EXPECT_EQ(hw::signalName(SIGINT), "interrupt");
  EXPECT_EQ(hw::signalName(SIGQUIT), "quit");
  EXPECT_EQ(hw::signalName(SIGKILL), "killed");
  EXPECT_EQ(hw::signalName(SIGTERM), "terminated");
  EXPECT_EQ(hw::signalName(SIGSEGV), "segmentation fault");
  EXPECT_EQ(hw::signalName(SIGPIPE), "broken pipe");
  EXPECT_EQ(hw::signalName(200), "signal 200");
}

// Every standard signal has a name of its own, in lower case but for the
// abbreviations; none is said as a number, and no two share one.
TEST(SignalNames, EachItsOwn) {
  std::set<std::string> names;
  // 32 and 33 are the C library's own, never sent to a child of ours.
  for (int sig = 1; sig < 32; ++sig) {
    const std::string name = hw::signalName(sig);
    EXPECT_EQ(name.rfind("signal ", 0), std::string::npos) << sig;
    EXPECT_TRUE(names.insert(name).second) << sig << ": " << name;
    EXPECT_FALSE(name.empty() || (name[0] >= 'A' && name[0] <= 'Z' && name[1] >= 'a')) << name;
  }
  std::set<int> listed;
  for (const hw::SignalName& s : hw::signalNames()) {
    EXPECT_TRUE(listed.insert(s.signal).second) << s.signal;
    EXPECT_EQ(hw::signalName(s.signal), s.name);
  }
  EXPECT_EQ(listed.size(), 31U);
}
