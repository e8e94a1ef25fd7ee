// What hostwrightctl asks of systemd and reads of its files: a unit's
// properties, a verb on a unit, which servers are enabled, and the output
// of a program it runs.
#pragma once

#include <cstddef>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "process.h"
#include "result.h"

namespace hw {

// Runs the invocation (its output ignored) and gives what it wrote on
// standard output, at most limit bytes; or why it failed, in the tool's
// words, after "[PROGRAM WORDS]: ".
Result<std::string> captured(Invocation inv, std::size_t limit);

// "KEY=VALUE" lines, one per property, as "systemctl show" prints them.
using Properties = std::map<std::string, std::string>;
Properties propertiesOf(const std::string& text);

// The properties of a unit, timestamps as "@SECONDS".
Result<Properties> unitProperties(const std::string& unit, const std::vector<std::string>& names);

// A timestamp property's seconds since the epoch: 0 for none.
std::time_t propertyTime(const Properties& props, const std::string& name);

// Runs systemctl with the words, its streams on /dev/null.
Status systemctl(const std::vector<std::string>& words);

// The unit that runs the server: hostwright@NAME.service in screen, else
// hostwright-foreground@NAME.service.
std::string serverUnit(const std::string& name, const GoConfig& cfg);

// The servers whose unit (either kind) is enabled, each name once, sorted:
// the links in /etc/systemd/system/*.wants (or below $HOSTWRIGHT_UNITS).
std::vector<std::string> enabledServers();

// Whether the unit, a timer among them, is enabled: a link of that name in
// one of those folders.
bool unitEnabled(const std::string& unit);

// The servers that the package set up: the folders below /etc/hostwright
// (see configFolder) of a valid name, sorted.
std::vector<std::string> configuredServers();

} // namespace hw
