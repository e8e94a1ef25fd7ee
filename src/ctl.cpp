#include "ctl.h"

#include <cstdlib>
#include <unistd.h>

#include "archive.h"
#include "ctl_say.h"
#include "ctl_space.h"
#include "ctl_verify.h"
#include "report.h"

namespace hw {
namespace {

// Each command: its words, what it does, whether it needs root.
struct Command {
  const char* name;
  const char* usage;
  const char* what;
};
const Command kCommands[] = {
    {"verify", "verify NAME saves|full",
     "Lists the newest archive of the kind in the server's backupDir (never\n"
     "unpacks it) and fails when it holds no world: serverFolder or its saves\n"
     "folder a link or missing, or worldFile not a regular file in saves. Such\n"
     "an archive is renamed to NAME.tgz.no-world, so that nothing takes it for\n"
     "a backup. As root."},
    {"space", "space NAME saves|full",
     "Fails when the server's backupDir has less room, for users (root's own\n"
     "reserve left out), than the newest archive of the kind took, plus a\n"
     "reserve of 1 % of its file system. The backup units run it first, so\n"
     "that a game that fills the disk makes its backups fail, not fill root's\n"
     "reserve. As root."},
    {"help", "help [COMMAND]", "Says what each command does, or what one does."},
};

const Command* commandNamed(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

int usage(const std::string& why) {
  static_cast<void>(sayFailed("hostwrightctl: " + why + " (see hostwrightctl help)"));
  return kCtlUsage;
}

int help(const std::vector<std::string>& words) {
  if (words.size() > 2) {
    return usage("help takes one command at most");
  }
  if (words.size() == 2) {
    const Command* c = commandNamed(words[1]);
    if (c == nullptr) {
      return usage("no command " + words[1]);
    }
    print(std::string("Usage: hostwrightctl ") + c->usage + "\n\n" + c->what + "\n");
    return kCtlOk;
  }
  std::string text = "Usage: hostwrightctl COMMAND [WORDS...]\n\nCommands:\n";
  for (const Command& c : kCommands) {
    text += std::string("  ") + c.usage + "\n";
  }
  text += "\nhostwrightctl --version says its version; hostwrightctl(8) says more.\n";
  print(text);
  return kCtlOk;
}

// A command on a server's backups: "verify NAME KIND", "space NAME KIND".
int backupsCommand(const std::vector<std::string>& words,
                   int (*run)(const std::string&, ArchiveKind)) {
  const std::string& command = words[0];
  if (words.size() != 3 || (words[2] != "saves" && words[2] != "full")) {
    return usage(command + " takes a server's name and saves or full");
  }
  if (!validName(words[1])) {
    return usage("not a server's name: " + words[1]);
  }
  if (geteuid() != 0) {
    static_cast<void>(sayFailed("hostwrightctl: " + command + " runs as root"));
    return kCtlNotRoot;
  }
  return run(words[1], words[2] == "full" ? ArchiveKind::Full : ArchiveKind::Saves);
}

} // namespace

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

std::string configFolder(const std::string& name) {
  const char* etc = std::getenv("HOSTWRIGHT_ETC");
  return std::string(etc != nullptr && *etc != '\0' ? etc : "/etc/hostwright") + "/" + name;
}

int ctl(const std::vector<std::string>& words) {
  if (words.empty()) {
    return usage("no command");
  }
  const std::string& first = words[0];
  if (first == "--version") {
    printLine("hostwrightctl " HOSTWRIGHT_VERSION);
    return kCtlOk;
  }
  if (first == "help" || first == "--help") {
    return help(words);
  }
  if (first == "verify") {
    return backupsCommand(words, verify);
  }
  if (first == "space") {
    return backupsCommand(words, space);
  }
  return usage("no command " + first);
}

} // namespace hw
