#include "ctl_recovery.h"

#include <gtest/gtest.h>

// The account that alert-start writes, read back; and when a crash loop has
// ended: running, up for its bound, and started after its first failure.
TEST(CtlRecovery, IncidentsAndTheirEnd) {
  const hw::Incident i = hw::incidentOf("first=1000\ncount=7\ntold=1000\nrecovered_after=60\n");
  EXPECT_EQ(i.first, 1000);
  EXPECT_EQ(i.count, 7);
  EXPECT_EQ(i.recoveredAfter, 60);
  EXPECT_EQ(hw::incidentOf("first=1000\ncount=2\n").recoveredAfter, 600);
  for (const char* broken :
       {"", "first=1000\n", "count=3\n", "first=x\ncount=3\n", "first=5\ncount=0\n"}) {
    EXPECT_EQ(hw::incidentOf(broken).count, 0) << broken;
  }
  struct Case {
    bool running;
    std::time_t since, now;
    bool recovered;
  };
  const Case cases[] = {
      {true, 1100, 1160, true},   // up for its bound
      {true, 1100, 1159, false},  // not yet
      {false, 1100, 5000, false}, // not running
      {true, 900, 5000, false},   // up since before the loop: a stale start time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hw::recovered(i, c.running, c.since, c.now), c.recovered) << c.since << " " << c.now;
  }
}
