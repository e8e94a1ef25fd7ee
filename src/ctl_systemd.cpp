/*
 * Learns the state of units in two ways: by running systemctl and reading its output, and by
 * looking at the links in the "*.wants" folders without starting a program. Queries go through
 * captured, which keeps a program's output in memory, then through propertiesOf, which turns it
 * into a map that propertyTime and other readers look into. Questions about what is enabled all
 * rest on wantedNames, so they follow the same folder setting.
 */
#include "ctl_systemd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ctl.h"
#include "file.h"
#include "report.h"
#include "run.h"

namespace hw {
namespace {

// A variable that is set but empty counts as unset, so the default folder is used.
std::string unitsFolder() {
  const char* units = std::getenv("HOSTWRIGHT_UNITS");
  return units != nullptr && *units != '\0' ? units : "/etc/systemd/system";
}

// The names in each "*.wants" folder of the units' folder.
std::vector<std::string> wantedNames() {
  std::vector<std::string> names;
  const Folder units(unitsFolder());
  for (const std::string& folder : namesIn(units)) {
    // The suffix has 6 characters; asking for more than 6 keeps the subtraction from wrapping
    // round and passes over a folder named just ".wants".
    if (folder.size() > 6 && folder.compare(folder.size() - 6, 6, ".wants") == 0) {
      const Folder wants(unitsFolder() + "/" + folder);
      for (std::string& name : namesIn(wants)) {
        names.push_back(std::move(name));
      }
    }
  }
  return names;
}

} // namespace

Result<std::string> captured(Invocation inv, std::size_t limit) {
  // A file in memory takes the output, not a pipe: the program can write all of it and end before
  // anything is read, with no full pipe to block it.
  const OwnedFd out(memfd_create("output", MFD_CLOEXEC));
  if (out.fd < 0) {
    return fail("memfd_create: " + reasonText(errno));
  }
  inv.output = out.fd;
  const std::string words = wordsText(inv);
  if (Status ran = outcomeText(runAndWait(inv)); !ran.ok()) {
    return fail(words + ": " + ran.error());
  }
  // The program wrote through the same open file, so the shared offset stands at the end of its
  // output; without going back to 0 the read would find nothing.
  if (lseek(out.fd, 0, SEEK_SET) != 0) {
    return fail(words + ": " + reasonText(errno));
  }
  Result<std::string> text = readOpened(words, out.fd, limit);
  if (!text.ok()) {
    return fail(text.error());
  }
  return text;
}

Properties propertiesOf(const std::string& text) {
  Properties props;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end;
    const std::string line = text.substr(at, end - at);
    // Splits at the first "=", so a value may hold more of them: "A=b=c" gives "b=c" for A. A line
    // without "=" is passed over, and a key that comes twice keeps its last value.
    if (const std::size_t eq = line.find('='); eq != std::string::npos) {
      props[line.substr(0, eq)] = line.substr(eq + 1);
    }
    at = end + 1;
  }
  return props;
}

Result<Properties> unitProperties(const std::string& unit, const std::vector<std::string>& names) {
  Invocation show{"systemctl", {"show", "--timestamp=unix"}};
  for (const std::string& name : names) {
    show.args.push_back("-p");
    show.args.push_back(name);
  }
  // Ends the options, so that a unit name beginning with a dash is not read as one.
  show.args.push_back("--");
  show.args.push_back(unit);
  Result<std::string> text = captured(show, 1 << 20);
  if (!text.ok()) {
    return fail(text.error());
  }
  return propertiesOf(text.value());
}

std::time_t propertyTime(const Properties& props, const std::string& name) {
  const auto it = props.find(name);
  // "@1700000000" gives 1700000000. A missing property, an empty value, a lone "@", trailing text,
  // zero or a negative number all give 0.
  if (it == props.end() || it->second.size() < 2 || it->second[0] != '@') {
    return 0;
  }
  char* end = nullptr;
  const long long t = std::strtoll(it->second.c_str() + 1, &end, 10);
  return *end == '\0' && t > 0 ? static_cast<std::time_t>(t) : 0;
}

Status systemctl(const std::vector<std::string>& words) {
  const Invocation inv{"systemctl", words};
  if (Status ran = outcomeText(runAndWait(inv)); !ran.ok()) {
    return fail(wordsText(inv) + ": " + ran.error());
  }
  return {};
}

std::string serverUnit(const std::string& name, const GoConfig& cfg) {
  return std::string(cfg.Config.UseScreen ? "hostwright@" : "hostwright-foreground@") + name +
         ".service";
}

std::vector<std::string> enabledServers() {
  std::vector<std::string> servers;
  for (const std::string& unit : wantedNames()) {
    for (const std::string prefix : {"hostwright@", "hostwright-foreground@"}) {
      const std::string suffix = ".service";
      if (unit.size() > prefix.size() + suffix.size() && unit.rfind(prefix, 0) == 0 &&
          unit.compare(unit.size() - suffix.size(), suffix.size(), suffix) == 0) {
        servers.push_back(unit.substr(prefix.size(), unit.size() - prefix.size() - suffix.size()));
      }
    }
  }
  // std::unique drops only neighbours that are equal, so the sort must come first. A server can
  // appear twice when both kinds of unit, or several folders, hold a link for it.
  std::sort(servers.begin(), servers.end());
  servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
  return servers;
}

bool unitEnabled(const std::string& unit) {
  const std::vector<std::string> names = wantedNames();
  return std::find(names.begin(), names.end(), unit) != names.end();
}

std::vector<std::string> configuredServers() {
  std::vector<std::string> servers;
  const std::string etc = configFolder("");
  const Folder folder(etc);
  for (const std::string& name : namesIn(folder)) {
    struct stat st {};
    // Looked up relative to the open folder and without following links, so a link to a folder is
    // not counted as a server.
    if (validName(name) && fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      servers.push_back(name);
    }
  }
  std::sort(servers.begin(), servers.end());
  return servers;
}

} // namespace hw
