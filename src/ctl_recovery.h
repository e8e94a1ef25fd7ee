// The end of a server unit's crash loop: the incident that alert-start
// keeps in /var/lib/hostwright/alerts.d, told once the unit has run for a
// while again, and forgotten.
#pragma once

#include <ctime>
#include <map>
#include <string>

namespace hw {

// An incident as alert-start writes it: "KEY=VALUE" lines. One whose text
// names no first failure and count has a count of 0.
struct Incident {
  std::time_t first = 0;
  long count = 0;
  long recoveredAfter = 600;
};
Incident incidentOf(const std::string& text);

// Whether a unit that runs since the time given has recovered from the
// incident by now: running, up for its bound, and started after the first
// failure.
bool recovered(const Incident& incident, bool running, std::time_t since, std::time_t now);

// For each incident of a unit that has recovered: the alert's account of
// it ("mode=recovered"), the alert started, the incident forgotten; a
// line said for each.
void tellRecoveries(std::time_t now);

} // namespace hw
