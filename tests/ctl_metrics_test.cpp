#include "ctl_metrics.h"

#include <gtest/gtest.h>

// The servers' series in Prometheus' format: each family's HELP and TYPE
// once, a line for each server that has a value, and no line for what is
// unknown or never happened (a server that never crashed has no crash
// time: a rule on time() - 0 would fire for ever).
TEST(CtlMetrics, SeriesText) {
  hw::ServerSeries up;
  up.name = "a";
  up.up = true;
  up.restarts = 3;
  up.lastCrash = 1800000000;
  up.worldBytes = 1234;
  up.worldSaved = 1800000100;
  up.backupFree = 50;
  up.backupSize = 100;
  hw::ServerSeries down;
  down.name = "b";
  const std::string text = hw::seriesText({up, down});
  for (const char* line : {
           "# HELP hostwright_server_up Whether the server's unit is active and running",
           "# TYPE hostwright_server_up gauge\nhostwright_server_up{server=\"a\"} 1\n",
           "hostwright_server_up{server=\"a\"} 1\nhostwright_server_up{server=\"b\"} 0\n",
           "hostwright_server_restarts{server=\"a\"} 3\n",
           "hostwright_server_last_crash_timestamp_seconds{server=\"a\"} 1800000000\n",
           "hostwright_server_world_size_bytes{server=\"a\"} 1234\n",
           "hostwright_server_world_saved_timestamp_seconds{server=\"a\"} 1800000100\n",
           "hostwright_backup_folder_free_bytes{server=\"a\"} 50\n",
           "hostwright_backup_folder_size_bytes{server=\"a\"} 100\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  for (const char* family :
       {"restarts", "last_crash", "world_size", "world_saved", "folder_free"}) {
    const std::string unknown = std::string("_") + family;
    std::size_t at = 0;
    while ((at = text.find(unknown, at)) != std::string::npos) {
      const std::size_t eol = text.find('\n', at);
      EXPECT_EQ(text.substr(at, eol - at).find("server=\"b\""), std::string::npos)
          << text.substr(at, eol - at);
      at = eol;
    }
  }
  std::size_t helps = 0;
  for (std::size_t at = 0; (at = text.find("# HELP ", at)) != std::string::npos; ++at) {
    ++helps;
  }
  EXPECT_EQ(helps, 7U);
}
