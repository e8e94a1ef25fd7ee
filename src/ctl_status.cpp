/*
 * Reports on servers, either one line or JSON object for each of them, or one server in full. Both
 * commands go through seen, which gathers facts, problems and, on request, timers and warnings
 * into one Seen record; the printing and JSON functions then mostly format that record. The full
 * report costs extra busctl and journalctl runs, which the list leaves out. The exit status
 * follows the problems found, not the output format.
 */
#include "ctl_status.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "ctl.h"
#include "ctl_facts.h"
#include "ctl_json.h"
#include "ctl_space.h"
#include "report.h"
#include "run.h"

namespace hw {
namespace {

// How many of the last day's warnings status shows.
constexpr std::size_t kWarningsShown = 5;

// The next times are 0 and the warnings empty unless seen was asked for the whole report. A time
// of 0 also stands for one that could not be read.
struct Seen {
  ServerFacts facts;
  std::vector<std::string> problems;
  std::time_t nextSaves = 0, nextFull = 0;
  std::vector<std::string> warnings; // of the last day, oldest first
};

// The D-Bus object of a unit: its name with each byte but letters and
// digits as "_" and two hex digits, as systemd names them.
std::string unitObject(const std::string& unit) {
  std::string path = "/org/freedesktop/systemd1/unit/";
  for (char c : unit) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
      path += c;
    } else {
      const char* hex = "0123456789abcdef";
      // "-" is byte 0x2d, so "a-b.timer" becomes "a_2db_2etimer". The unsigned copy above matters:
      // a negative char would index before the table.
      path += {'_', hex[u >> 4], hex[u & 15]};
    }
  }
  return path;
}

// When the timer fires next, read as systemd holds it ("t MICROSECONDS"):
// systemctl shows it in local time whatever --timestamp says.
std::time_t nextRun(const std::string& timer) {
  Result<std::string> text =
      captured({"busctl",
                {"get-property", "org.freedesktop.systemd1", unitObject(timer),
                 "org.freedesktop.systemd1.Timer", "NextElapseUSecRealtime"}},
               4096);
  if (!text.ok() || text.value().rfind("t ", 0) != 0) {
    return 0;
  }
  char* end = nullptr;
  const unsigned long long usec = std::strtoull(text.value().c_str() + 2, &end, 10);
  // "t 1700000000000000" gives 1700000000 seconds. The line's newline may follow the digits; other
  // text after them gives 0.
  return *end == '\n' || *end == '\0' ? static_cast<std::time_t>(usec / 1000000) : 0;
}

std::vector<std::string> lastDaysWarnings(const std::string& name) {
  // The second pattern takes in the helper units of the same server, such as its backups. The
  // output limit, 8 << 20, is 8 MiB.
  Result<std::string> text = captured(
      {"journalctl",
       {"-q", "-a", "--no-pager", "-o", "short-iso", "-p", "warning", "--since", "-24h", "-u",
        "hostwright@" + name + ".service", "-u", "hostwright-*@" + name + ".service"}},
      8 << 20);
  std::vector<std::string> lines;
  std::size_t at = 0;
  const std::string& s = text.ok() ? text.value() : std::string();
  // "a\nb" gives "a" and "b": a last line without a newline counts too, and a closing newline adds
  // no empty entry.
  while (at < s.size()) {
    std::size_t end = s.find('\n', at);
    end = end == std::string::npos ? s.size() : end;
    lines.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A server that is not enabled gets that as its single problem, and problemsOf is not asked about
// it. whole adds the child processes for timers and warnings.
Seen seen(const std::string& name, bool whole) {
  Seen s{factsOf(name), {}, 0, 0, {}};
  const std::time_t now = std::time(nullptr);
  if (s.facts.enabled) {
    s.problems = problemsOf(s.facts, now, ageBounds());
  } else {
    s.problems.push_back(name + ": " + s.facts.unit + " is not enabled");
  }
  if (whole) {
    s.nextSaves = nextRun("hostwright-backup-saves@" + name + ".timer");
    s.nextFull = nextRun("hostwright-backup-full@" + name + ".timer");
    s.warnings = lastDaysWarnings(name);
  }
  return s;
}

// Zero means no time is known, so it must not be formatted as a date in 1970.
std::string timeText(std::time_t t) {
  if (t == 0) {
    return "never";
  }
  const LocalTime local = localTime(t, '-', ' ');
  return std::string(local.text, local.length);
}

std::string ageOf(const std::optional<ArchiveFile>& a, std::time_t now) {
  // An archive dated ahead of the clock counts as 0 seconds old, not as a negative age.
  return a ? ageText(std::max<long>(0, now - a->time.tv_sec)) + " old" : "none";
}

std::string stateText(const ServerFacts& f) {
  const std::string active = stateOf(f, "ActiveState");
  return active.empty() ? "unknown" : active + " (" + stateOf(f, "SubState") + ")";
}

// Joins both sources, so a server that is only configured or only enabled is still listed. The
// sort must come before unique, which drops only neighbouring duplicates.
std::vector<std::string> allServers() {
  std::vector<std::string> names = configuredServers();
  for (std::string& name : enabledServers()) {
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Writes its own leading comma, so it must follow another member of the object. The key stays,
// with null, when there is no archive.
void archiveJson(std::string& out, const char* key, const std::optional<ArchiveFile>& a,
                 const std::string& dir) {
  out += std::string(",\"") + key + "\":";
  if (!a) {
    out += "null";
    return;
  }
  out += "{\"archive\":";
  appendJson(out, (dir == "/" ? "" : dir) + "/" + a->name);
  out +=
      ",\"time\":" + std::to_string(a->time.tv_sec) + ",\"size\":" + std::to_string(a->size) + "}";
}

void listJson(std::string& out, const char* key, const std::vector<std::string>& lines) {
  out += std::string(",\"") + key + "\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += i == 0 ? "" : ",";
    appendJson(out, lines[i]);
  }
  out += "]";
}

std::string timeJson(std::time_t t) { return t == 0 ? "null" : std::to_string(t); }

// The keys next_saves, next_full and warnings are absent without whole, so a reader can tell "not
// asked" from null or an empty list.
std::string jsonOf(const Seen& s, bool whole) {
  const ServerFacts& f = s.facts;
  std::string out = "{\"name\":";
  appendJson(out, f.name);
  out += ",\"unit\":";
  appendJson(out, f.unit);
  out += std::string(",\"enabled\":") + (f.enabled ? "true" : "false") + ",\"active\":";
  appendJson(out, stateOf(f, "ActiveState"));
  out += ",\"sub\":";
  appendJson(out, stateOf(f, "SubState"));
  out += ",\"since\":" + timeJson(propertyTime(f.state, "ActiveEnterTimestamp"));
  const std::string restarts = stateOf(f, "NRestarts");
  // The count is written as a bare number, so an empty property must become null or the JSON would
  // have no value there.
  out += ",\"restarts\":" + (restarts.empty() ? "null" : restarts);
  out += ",\"port\":" + (f.config ? std::to_string(f.config->Config.ServPort) : "null");
  archiveJson(out, "saves", f.saves, f.backupDir);
  archiveJson(out, "full", f.full, f.backupDir);
  out += ",\"copied\":" + timeJson(f.copied);
  if (whole) {
    out += ",\"next_saves\":" + timeJson(s.nextSaves) + ",\"next_full\":" + timeJson(s.nextFull);
    listJson(out, "warnings", s.warnings);
  }
  listJson(out, "problems", s.problems);
  return out + "}";
}

void printWhole(const Seen& s) {
  const ServerFacts& f = s.facts;
  const std::time_t now = std::time(nullptr);
  const std::time_t since = propertyTime(f.state, "ActiveEnterTimestamp");
  printLine(f.name + ": " + f.unit + ", " + (f.enabled ? "enabled" : "not enabled") + ", " +
            stateText(f) + (since != 0 ? " since " + timeText(since) : "") + ", restarted " +
            (stateOf(f, "NRestarts").empty() ? "?" : stateOf(f, "NRestarts")) + " times");
  if (f.config) {
    printLine("  port " + std::to_string(f.config->Config.ServPort) + ", user " +
              (stateOf(f, "User").empty() ? "?" : stateOf(f, "User")) + ", world " +
              f.config->Config.WorldFile);
  }
  // The pairs hold pointers to the optional archives to save copying them: *a tests whether there
  // is one, and (*a)-> reads it.
  for (auto [word, a] : {std::pair{"saves", &f.saves}, std::pair{"full", &f.full}}) {
    printLine(
        std::string("  ") + word + ": " +
        (*a ? f.backupDir + "/" + (*a)->name + ", " + ageOf(*a, now) + ", " + bytesText((*a)->size)
            : "no archive"));
  }
  printLine("  off the machine: " +
            (f.offsiteTimer ? "last copied " + timeText(f.copied) : std::string("not set up")));
  printLine("  next backups: saves " + timeText(s.nextSaves) + ", full " + timeText(s.nextFull));
  printLine(s.problems.empty() ? "  problems: none" : "  problems:");
  for (const std::string& p : s.problems) {
    printLine("    " + p);
  }
  printLine("  warnings of the last day: " + std::to_string(s.warnings.size()));
  // With 8 warnings from is 3 and the last five are shown; with 2 it is 0. Taking the smaller of
  // the two counts keeps the unsigned subtraction from wrapping.
  const std::size_t from = s.warnings.size() - std::min(s.warnings.size(), kWarningsShown);
  for (std::size_t i = from; i < s.warnings.size(); ++i) {
    printLine("    " + s.warnings[i]);
  }
}

} // namespace

// A problem on any server makes the exit status kCtlFailed, though every server is still reported.
// No servers at all gives "[]" or empty text, and kCtlOk.
int list(bool json) {
  const std::time_t now = std::time(nullptr);
  bool wrong = false;
  std::string out = json ? "[" : "";
  for (const std::string& name : allServers()) {
    const Seen s = seen(name, false);
    wrong = wrong || !s.problems.empty();
    if (json) {
      // The text already holds "[", so a size above 1 means an object came before and a comma is
      // due.
      if (out.size() > 1) {
        out += ',';
      }
      out += jsonOf(s, false);
      continue;
    }
    const ServerFacts& f = s.facts;
    out += name + "  " + stateText(f) + "  port " +
           (f.config ? std::to_string(f.config->Config.ServPort) : std::string("?")) + "  saves " +
           ageOf(f.saves, now) + "  full " + ageOf(f.full, now) + "  problems " +
           std::to_string(s.problems.size()) + "\n";
  }
  print(json ? out + "]\n" : out);
  return wrong ? kCtlFailed : kCtlOk;
}

int status(const std::string& name, bool json) {
  const Seen s = seen(name, true);
  if (json) {
    printLine(jsonOf(s, true));
  } else {
    printWhole(s);
  }
  // Problems decide the status even when the report itself was printed in full, so a script can
  // test it without reading the output.
  return s.problems.empty() ? kCtlOk : kCtlFailed;
}

} // namespace hw
