#include "ctl_facts.h"
#include "ctl_status.h"

#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

using hwtest::TempDir;
using hwtest::writeFile;

namespace {

// A healthy server "srv" as the facts show it at now.
hw::ServerFacts healthy(std::time_t now) {
  hw::ServerFacts f;
  f.name = "srv";
  f.config = hw::GoConfig{};
  f.unit = "hostwright@srv.service";
  f.enabled = true;
  // Both words matter: in the crash loop case ActiveState stays active, and SubState alone makes
  // the server a problem.
  f.state = {{"ActiveState", "active"}, {"SubState", "running"}};
  f.backupDir = "/b";
  // Age goes by the time beside the name, not by the date in it: the test's now, 1800000000, is 15
  // January 2027, yet this archive named for 4 January counts as one hour old.
  f.saves = hw::ArchiveFile{"SaveBackup.2027-01-04T03:15:00Z.tgz", {now - 3600, 0}, 10};
  f.full = hw::ArchiveFile{"ServerBackup.2027-01-03T04:00:00Z.tgz", {now - 86400, 0}, 20};
  f.savesTimer = f.fullTimer = true;
  return f;
}

} // namespace

// What the freshness rule finds wrong, one case per way a server is left
// unguarded; a healthy one has nothing.
TEST(CtlFacts, Problems) {
  // The lambdas below use now without capturing it, which compiles only because it is a const
  // integer with a constant initializer.
  const std::time_t now = 1800000000;
  struct Case {
    const char* what;
    std::function<void(hw::ServerFacts&)> change;
    std::vector<std::string> found;
  };
  // Ages are printed in whole units, rounded down: 93601 seconds is one second over 26 hours
  // (93600) and still reads as 26 hours. A copy 259200 seconds old reads as 3 days against a bound
  // of 2.
  const std::vector<Case> cases = {
      {"healthy", [](hw::ServerFacts&) {}, {}},
      {"crash loop",
       [](hw::ServerFacts& f) { f.state["SubState"] = "auto-restart"; },
       {"hostwright@srv: enabled, but not running (active auto-restart)"}},
      {"no state",
       [](hw::ServerFacts& f) { f.state.clear(); },
       {"hostwright@srv: enabled, but not running (state unknown)"}},
      {"old saves",
       [](hw::ServerFacts& f) { f.saves->time.tv_sec = now - 93601; },
       {"srv: the newest saves archive, SaveBackup.2027-01-04T03:15:00Z.tgz, is 26 hours old "
        "(the bound is 26 hours)"}},
      {"no full, timer off",
       [](hw::ServerFacts& f) {
         // One missing kind gives two problems, and the list must hold the timer's before the
         // archive's.
         f.full.reset();
         f.fullTimer = false;
       },
       {"srv: not backed up (full): hostwright-backup-full@srv.timer is not enabled",
        "srv: no full archive in /b"}},
      {"unreadable folder",
       [](hw::ServerFacts& f) { f.backupsError = "writable by another user"; },
       {"srv: /b: writable by another user"}},
      {"no config",
       [](hw::ServerFacts& f) {
         f.config.reset();
         f.configError = "/e/srv/config.yml: open config.yml: no such file or directory";
       },
       {"srv: /e/srv/config.yml: open config.yml: no such file or directory"}},
      {"never copied",
       [](hw::ServerFacts& f) { f.offsiteTimer = true; },
       {"srv: not copied off the machine yet"}},
      {"copy old",
       [](hw::ServerFacts& f) {
         f.offsiteTimer = true;
         f.copied = now - 3L * 86400;
       },
       {"srv: the last copy off the machine is 3 days old (the bound is 2 days)"}},
      {"copy fresh",
       [](hw::ServerFacts& f) {
         f.offsiteTimer = true;
         f.copied = now - 600;
       },
       {}},
  };
  for (const Case& c : cases) {
    // Each case spoils its own fresh copy, so no change carries over into the next one.
    hw::ServerFacts f = healthy(now);
    c.change(f);
    // Default bounds are used, which is where the 26 hours and 2 days in the expected texts come
    // from.
    EXPECT_EQ(hw::problemsOf(f, now, hw::AgeBounds{}), c.found) << c.what;
  }
}

// status, list and freshness read the server as the package lays it out:
// its config.yml, its units' links, its backup folder, systemd's word on
// its unit (a stand-in systemctl here) and its journal (a stand-in
// journalctl); each says the same problems, and fails on them.
TEST(CtlStatus, ReadsTheServerAsLaidOut) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "root reads the backups";
  }
  TempDir dir;
  for (const char* folder :
       {"etc", "etc/srv", "backups", "bin", "units", "units/multi-user.target.wants",
        "units/timers.target.wants", "state"}) {
    mkdir((dir / folder).c_str(), 0755);
  }
  chmod((dir / "backups").c_str(), 0700);
  writeFile(dir / "etc/srv/config.yml",
            "server:\n  port: 34199\n  worldFile: /opt/srv/saves/world.zip\n  backupDir: " +
                dir / "backups" + "\n  screen: true\n",
            0640);
  // The link's presence is what makes the unit enabled here; its target /x plays no part in what
  // is expected.
  symlink("/x", (dir / "units/multi-user.target.wants/hostwright@srv.service").c_str());
  // Only the saves timer gets a link. The full timer is left out so that exactly one kind is
  // reported as not backed up.
  symlink("/x", (dir / "units/timers.target.wants/hostwright-backup-saves@srv.timer").c_str());
  const std::string saves = "SaveBackup.2027-01-04T03:15:00Z.tgz";
  // The content is no real archive: these commands report on the file without unpacking it. Its
  // modification time is the moment of the test, which keeps it fresh.
  writeFile(dir / ("backups/" + saves), "saves");
  // It ignores its arguments and gives the same properties whatever is asked. The time after @
  // comes back as since in the JSON, and NRestarts as the restart count.
  writeFile(
      dir / "bin/systemctl",
      "#!/bin/sh\necho ActiveState=active\necho SubState=running\n"
      "echo ActiveEnterTimestamp=@1800000000\necho MainPID=42\necho User=srv\necho NRestarts=2\n",
      0755);
  // One line counts as one warning. Its quotes and backslash are there to show that the JSON
  // output escapes them.
  writeFile(dir / "bin/journalctl",
            "#!/bin/sh\nprintf '%s\\n' '2027-01-04T10:00:00+0000 h srv: \"a\\b\"'\n", 0755);
  // The timer's next run is given in microseconds: 1800003600123456 must come out as 1800003600
  // seconds. Both timers get this answer, so next_saves and next_full are equal.
  writeFile(dir / "bin/busctl", "#!/bin/sh\necho t 1800003600123456\n", 0755);
  const std::vector<std::string> env = {
      "HOSTWRIGHT_ETC=" + dir / "etc", "HOSTWRIGHT_UNITS=" + dir / "units",
      "HOSTWRIGHT_STATE=" + dir / "state", "PATH=" + dir / "bin" + ":/usr/bin:/bin"};
  const std::string timerOff =
      "srv: not backed up (full): hostwright-backup-full@srv.timer is not enabled";
  const std::string noFull = "srv: no full archive in " + dir / "backups";

  hwtest::ToolRun status = hwtest::runIn(dir.path, HOSTWRIGHTCTL_BIN, {"status", "srv"}, env);
  EXPECT_EQ(status.status, 1) << status.err;
  for (const std::string& said :
       {std::string("srv: hostwright@srv.service, enabled, active (running) since "),
        std::string(", restarted 2 times\n"),
        std::string("  port 34199, user srv, world /opt/srv/saves/world.zip\n"),
        "  saves: " + dir / "backups/" + saves + ", ", std::string("  full: no archive\n"),
        "    " + timerOff + "\n", "    " + noFull + "\n",
        std::string("  warnings of the last day: 1\n")}) {
    EXPECT_NE(status.out.find(said), std::string::npos) << said << "\n" << status.out;
  }
  hwtest::ToolRun json =
      hwtest::runIn(dir.path, HOSTWRIGHTCTL_BIN, {"status", "srv", "--json"}, env);
  EXPECT_EQ(json.status, 1);
  // Ending in ]} and a newline, this also pins problems as the last key of the object.
  const std::string problems = "\"problems\":[\"" + timerOff + "\",\"" + noFull + "\"]}\n";
  for (const std::string& said :
       {std::string("{\"name\":\"srv\",\"unit\":\"hostwright@srv.service\",\"enabled\":true,"
                    "\"active\":\"active\",\"sub\":\"running\",\"since\":1800000000,\"restarts\":2,"
                    "\"port\":34199,\"saves\":{\"archive\":\"") +
            dir / "backups/" + saves + "\",",
        std::string(
            "\"full\":null,\"copied\":null,\"next_saves\":1800003600,\"next_full\":1800003600,"
            "\"warnings\":[\"2027-01-04T10:00:00+0000 h srv: \\\"a\\\\b\\\"\"],"),
        problems}) {
    EXPECT_NE(json.out.find(said), std::string::npos) << said << "\n" << json.out;
  }
  hwtest::ToolRun list = hwtest::runIn(dir.path, HOSTWRIGHTCTL_BIN, {"list"}, env);
  EXPECT_EQ(list.status, 1);
  // A search with rfind from position 0 can match only at the very start, so this is a test of the
  // prefix. It stops before the archive's age, which depends on when the test runs.
  EXPECT_EQ(list.out.rfind("srv  active (running)  port 34199  saves ", 0), 0U) << list.out;
  EXPECT_NE(list.out.find("  full none  problems 2\n"), std::string::npos) << list.out;
  hwtest::ToolRun fresh = hwtest::runIn(dir.path, HOSTWRIGHTCTL_BIN, {"freshness"}, env);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, timerOff + "\n" + noFull + "\n");

  // Once both kinds are there and timed, nothing is wrong.
  symlink("/x", (dir / "units/timers.target.wants/hostwright-backup-full@srv.timer").c_str());
  // Both the link above and this archive are needed, since each clears one of the two problems.
  writeFile(dir / "backups/ServerBackup.2027-01-04T04:00:00Z.tgz", "full");
  EXPECT_EQ(hwtest::runIn(dir.path, HOSTWRIGHTCTL_BIN, {"freshness"}, env).status, 0);
  hwtest::ToolRun well = hwtest::runIn(dir.path, HOSTWRIGHTCTL_BIN, {"status", "srv"}, env);
  EXPECT_EQ(well.status, 0) << well.out;
  EXPECT_NE(well.out.find("  problems: none\n"), std::string::npos) << well.out;
}
