/*
 * Drives a server's systemd units and reports the outcome as an exit status. life may type a
 * warning into the console before it calls systemctl, backupNow compares the newest archive before
 * and after a backup unit runs, and showLog hands the process over to journalctl. Progress lines
 * are flushed before each wait, so the operator sees what is being waited for.
 */
#include "ctl_life.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include "archives.h"
#include "ctl.h"
#include "ctl_console.h"
#include "ctl_facts.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "ctl_step.h"
#include "report.h"
#include "run.h"

namespace hw {
namespace {

std::string warningText(int seconds) {
  return "The server goes down in " + std::to_string(seconds) + " seconds.";
}

// The newest archive of the kind in the server's backupDir, by name.
std::optional<std::string> newestNow(const GoConfig& cfg, ArchiveKind kind) {
  // A folder that cannot be opened and one without such an archive both give nullopt, so backupNow
  // cannot tell them apart.
  BackupFolder folder = backupFolderOf(cfg);
  if (!folder.held.ok()) {
    return std::nullopt;
  }
  const Folder backups(std::move(folder.held.value()));
  return newestArchive(backups, kind);
}

// The warnings that the unit's last run logged, each on a line of its own.
std::string lastRunWarnings(const std::string& unit) {
  Result<Properties> props = unitProperties(unit, {"InvocationID"});
  const auto id = props.ok() ? props.value().find("InvocationID") : Properties::const_iterator();
  if (!props.ok() || id == props.value().end() || id->second.empty()) {
    return {};
  }
  // Filtering by invocation keeps warnings of earlier runs out. Any failure here yields an empty
  // text, and backupNow then points to the log instead.
  Result<std::string> lines = captured({"journalctl",
                                        {"-q", "-a", "--no-pager", "-o", "cat", "-p", "warning",
                                         "_SYSTEMD_INVOCATION_ID=" + id->second}},
                                       1 << 20);
  return lines.ok() ? lines.value() : std::string();
}

} // namespace

int life(const std::string& verb, const std::string& name, int warn) {
  const ServerFacts facts = factsOf(name);
  const std::string what = verb + " " + name + ": ";
  if (!facts.config) {
    return sayFailed(what + facts.configError);
  }
  const auto active = facts.state.find("ActiveState");
  const bool running = active != facts.state.end() && active->second == "active";
  // A state that could not be read counts as not running, so no warning is tried and systemctl is
  // still called.
  if (warn > 0 && verb != "start" && running) {
    // A warning that cannot be typed ends the command before systemctl, so the server is not taken
    // down unannounced when a warning was asked for.
    if (Status typed = typeLine(facts, warningText(warn)); !typed.ok()) {
      return sayFailed(what + "no warning typed: " + typed.error());
    }
    printLine(what + "warned the players, waiting " + std::to_string(warn) + " s");
    flushOutput();
    // pauseFor is given milliseconds: a warning of 30 becomes 30000.
    pauseFor(warn * 1000L);
  }
  printLine(what + "systemctl " + verb + " " + facts.unit);
  flushOutput();
  if (Status done = systemctl({verb, "--", facts.unit}); !done.ok()) {
    return sayFailed(what + done.error() + "; see hostwrightctl log " + name);
  }
  return kCtlOk;
}

int backupNow(const std::string& name, ArchiveKind kind) {
  const char* word = kind == ArchiveKind::Full ? "full" : "saves";
  const std::string what = std::string("backup ") + name + " " + word + ": ";
  Result<GoConfig> cfg = serverConfig(name);
  if (!cfg.ok()) {
    return sayFailed(what + cfg.error());
  }
  const std::string unit = std::string("hostwright-backup-") + word + "@" + name + ".service";
  // This must be read before the unit starts, as it is the only evidence that the later archive is
  // new.
  const std::optional<std::string> before = newestNow(cfg.value(), kind);
  printLine(what + "systemctl start " + unit);
  flushOutput();
  const Status done = systemctl({"start", "--", unit});
  const std::optional<std::string> after = newestNow(cfg.value(), kind);
  if (!done.ok()) {
    std::string why = lastRunWarnings(unit);
    static_cast<void>(sayFailed(what + unit + " failed" + (why.empty() ? "" : ":")));
    static_cast<void>(sayFailed(why.empty() ? "see hostwrightctl log " + name : why));
    return kCtlFailed;
  }
  // Success of the unit is not enough: an unchanged newest name, or none at all, is reported as a
  // failure.
  if (!after || after == before) {
    return sayFailed(what + unit + " made no new archive");
  }
  const std::string& dir = cfg.value().Config.BackupDir;
  // A backup folder of / is printed as nothing, so the path begins with one slash, not two.
  printLine(what + (dir.empty() || dir == "/" ? "" : dir) + "/" + *after);
  return kCtlOk;
}

int showLog(const std::string& name, bool follow) {
  std::vector<std::string> words = {"journalctl", "--no-pager",
                                    "-u",         "hostwright@" + name + ".service",
                                    "-u",         "hostwright-*@" + name + ".service"};
  if (follow) {
    words.emplace_back("-f");
  }
  // A successful exec does not return, so reaching error() means journalctl could not be started.
  return sayFailed("log " + name + ": " + execInPlace(std::move(words)).error());
}

} // namespace hw
