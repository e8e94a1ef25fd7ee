/*
 * Checks server names, and builds the systemctl command for the server whose folder is the working
 * directory.
 */
#include "server_name.h"

#include <climits>
#include <unistd.h>

namespace hw {

bool validName(const std::string& name) {
  if (name.empty() || name[0] == '-') {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> unitStart(bool screen) {
  char cwd[PATH_MAX];
  const std::string folder = "/etc/hostwright/";
  // With position 0, rfind matches the folder only as a prefix, not deeper in the path.
  if (getcwd(cwd, sizeof cwd) == nullptr || std::string(cwd).rfind(folder, 0) != 0) {
    return std::nullopt;
  }
  // /etc/hostwright/alpha leaves alpha; /etc/hostwright/alpha/saves leaves alpha/saves, which
  // validName rejects for its slash, so a subfolder gives no command.
  const std::string name = std::string(cwd).substr(folder.size());
  const std::string unit = screen ? "hostwright@" : "hostwright-foreground@";
  if (!validName(name)) {
    return std::nullopt;
  }
  for (const char* units :
       {"/etc/systemd/system/", "/lib/systemd/system/", "/usr/lib/systemd/system/"}) {
    std::string path = units;
    path += unit + ".service";
    if (access(path.c_str(), F_OK) == 0) {
      std::string start = "systemctl start ";
      start += unit + name;
      return start;
    }
  }
  return std::nullopt;
}

} // namespace hw
