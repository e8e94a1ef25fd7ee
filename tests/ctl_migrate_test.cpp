#include "ctl_migrate.h"

#include <gtest/gtest.h>

// The crontab of an earlier guide's user is removed only when it backs up
// that server alone: a shared user's lines for other servers are kept.
TEST(CtlMigrate, CrontabOfServerAlone) {
  struct Case {
    const char* crontab;
    bool alone;
  };
  const Case cases[] = {
      {"", true},
      {"15 3 * * * cd /opt/ancient && hostwright backup saves\n", true},
      {"# m h dom mon dow command\nMAILTO=root\n\n"
       "15 3 * * * cd /opt/ancient && hostwright backup saves\n"
       "0 4 * * 0 cd /opt/ancient/ && hostwright backup full",
       true},
      {"15 3 * * * cd /opt/ancient && hostwright backup saves\n"
       "15 3 * * * cd /opt/factorio && hostwright backup saves\n",
       false},
      // Another server whose name begins with this one's.
      {"15 3 * * * cd /opt/ancient-2 && hostwright backup saves\n", false},
      {"@reboot cd /opt/factorio && hostwright start\n", false},
      {"@reboot cd /opt/ancient && hostwright start\n", true},
      // A line that is no setting, however it looks.
      {"*/5 * * * * X=/opt/factorio hostwright\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hw::crontabOfServerAlone(c.crontab, "ancient"), c.alone) << c.crontab;
  }
}
