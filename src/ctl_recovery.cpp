/*
 * Reads the incidents kept in the alerts.d state folder, asks systemd how each named unit is
 * doing, and closes those whose unit has stayed up long enough. A file's text becomes an Incident,
 * and that together with the unit's state decides the outcome. The closing steps have a fixed
 * order: the ".run" account is written, the incident is removed, and then the alert unit is
 * started.
 */
#include "ctl_recovery.h"

#include <cstdlib>

#include "ctl.h"
#include "ctl_systemd.h"
#include "ctl_write.h"
#include "file.h"
#include "report.h"

namespace hw {
namespace {

// Gives -1 for a missing key, an empty value or trailing text: "12x" leaves end at the "x".
// Callers count anything not positive as absent.
long number(const Properties& props, const char* key) {
  const auto it = props.find(key);
  if (it == props.end() || it->second.empty()) {
    return -1;
  }
  char* end = nullptr;
  const long n = std::strtol(it->second.c_str(), &end, 10);
  return *end == '\0' ? n : -1;
}

} // namespace

Incident incidentOf(const std::string& text) {
  const Properties props = propertiesOf(text);
  Incident i;
  i.first = number(props, "first");
  i.count = number(props, "count");
  const long after = number(props, "recovered_after");
  if (i.first <= 0 || i.count <= 0) {
    return {};
  }
  // An absent, malformed or zero bound leaves the default of 600 seconds.
  i.recoveredAfter = after > 0 ? after : i.recoveredAfter;
  return i;
}

// With first 1000, since 2000 and a bound of 600, this is false at 2599 and true from 2600 on.
bool recovered(const Incident& incident, bool running, std::time_t since, std::time_t now) {
  return running && since >= incident.first && now - since >= incident.recoveredAfter;
}

void tellRecoveries(std::time_t now) {
  const std::string dir = stateFolder("alerts.d");
  const Folder folder(dir);
  for (const std::string& unit : namesIn(folder)) {
    // The dot test also passes over the ".run" files that this loop writes into the same folder.
    if (unit.find('.') != std::string::npos || unit.rfind("hostwright", 0) != 0) {
      continue;
    }
    std::string path = dir;
    path += "/" + unit;
    Result<std::string> text = readFile(path, 4096);
    const Incident incident = text.ok() ? incidentOf(text.value()) : Incident{};
    Result<Properties> state =
        unitProperties(unit + ".service", {"ActiveState", "SubState", "ActiveEnterTimestamp"});
    if (incident.count == 0 || !state.ok()) {
      continue;
    }
    Properties& s = state.value();
    const std::time_t since = propertyTime(s, "ActiveEnterTimestamp");
    if (!recovered(incident, s["ActiveState"] == "active" && s["SubState"] == "running", since,
                   now)) {
      continue;
    }
    const std::string run = "mode=recovered\nat=" + std::to_string(since) +
                            "\nfirst=" + std::to_string(incident.first) +
                            "\ncount=" + std::to_string(incident.count) + "\n";
    // A failed write short-circuits the removal, so the incident stays for a later call to find.
    if (replaceFile(dir, unit + ".run", run).ok() && removeIn(folder, unit) == 0) {
      printLine(unit + " recovered: it runs since " + std::to_string(now - since) + " s, after " +
                std::to_string(incident.count) + " failures");
      static_cast<void>(
          systemctl({"start", "--no-block", "--", "hostwright-alert@" + unit + ".service"}));
    }
  }
}

} // namespace hw
