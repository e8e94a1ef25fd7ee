/*
 * Turns the words of a hostwrightctl command line into a call through one table, kCommands, which
 * is at once the list of accepted commands, the text of the help and the list of what needs root.
 * ctl looks the first word up and hands the whole word list to the function in that row, whose
 * result becomes the exit status. rootGate is a separate question answered from the same table:
 * ctl runs a command without asking it, so the gate has to come first. The two folder functions
 * read the environment anew at each call and keep nothing.
 */
#include "ctl.h"

#include <cstdlib>
#include <unistd.h>

#include "ctl_say.h"
#include "ctl_words.h"
#include "report.h"

namespace hw {
namespace {

// Declared ahead because the table below holds its address, while its body further down walks that
// same table.
int helpWords(const Words& words);

// Each command: its words, what it does, whether it needs root.
struct Command {
  // Compared whole and case by case with the word given, so neither an abbreviation nor another
  // spelling finds the row.
  const char* name;
  // Printed after "hostwrightctl " by the help on one command and on a line of its own in the
  // list, so it begins with the command's name and holds no newline.
  const char* usage;
  // Shown only by the help on one command. The lines are broken by hand, as nothing wraps them
  // later, and the last has no newline because helpWords adds it.
  const char* what;
  // Read by rootGate alone. The "As root." in the text above is separate from it, so the two have
  // to be changed together.
  bool root;
  // Gets every word, the command's name at index 0. That is how one function can stand in several
  // rows, as lifeWords does for start, stop and restart, and still tell which was meant.
  int (*run)(const Words&);
};
// The order here is the order of the help's list. A lookup stops at the first match, so names have
// to be unique: a second row of the same name would be listed but never run.
const Command kCommands[] = {
    {"new", "new NAME [--port N] [--user USER] --game ARCHIVE|URL --sha256 HEX | --game-dir DIR",
     "Sets up a server: its system user (NAME unless --user), /opt/NAME, the\n"
     "game unpacked there by that user once the archive's SHA-256 matched (or\n"
     "the unpacked game in DIR, packed by root and unpacked by that user), the\n"
     "settings and a new world made by the game, config.yml in\n"
     "/etc/hostwright/NAME, /var/backups/NAME, the unit's drop-ins, and the\n"
     "unit and its backup timers enabled and started. The port is the first\n"
     "from 34197 that no server has, unless --port; another server's is\n"
     "refused. As root.",
     true, setUpWords},
    {"list", "list [--json]",
     "One line per server: its unit's state, its port, the age of its newest\n"
     "saves and full archives, and how many problems it has. Fails when any\n"
     "server has one. Anyone may run it, as far as the files let them.",
     false, listWords},
    {"status", "status NAME [--json]",
     "The server in full: its unit's state and since when, its restarts, port\n"
     "and user, its newest archives, its last copy off the machine, its next\n"
     "backups, what the freshness check says of it, and its warnings of the\n"
     "last day. Fails when anything is wrong. Anyone may run it.",
     false, statusWords},
    {"start", "start NAME", "systemctl start on the server's unit. As root.", true, lifeWords},
    {"stop", "stop NAME [--warn SECONDS]",
     "systemctl stop on the server's unit, which types /quit and waits for the\n"
     "game to save. --warn first types into the console that the server goes\n"
     "down in that many seconds, and waits for them. As root.",
     true, lifeWords},
    {"restart", "restart NAME [--warn SECONDS]", "As stop, then the unit starts again. As root.",
     true, lifeWords},
    {"console", "console NAME LINE...",
     "Types the words, joined by blanks, and Enter into the console of the\n"
     "server's running unit, as its user. As root.",
     true, consoleWords},
    {"attach", "attach NAME",
     "Attaches the terminal to the console of the server's running unit, as its\n"
     "user, in the unit's socket folder and a session of its own, through\n"
     "script's terminal; what the game prints passes the package's\n"
     "console-filter first. Ctrl-a d detaches and leaves the server running. As\n"
     "root.",
     true, attachWords},
    {"save", "save NAME [--before-backup]",
     "Types /server-save into the console and waits, up to 60 s, until the\n"
     "world file is written anew. With --before-backup (the saves backup's\n"
     "first step) a server that does not run or answer is a warning. As root.",
     true, saveWords},
    {"backup", "backup NAME saves|full",
     "Starts the server's backup unit of the kind, waits for it, and says the\n"
     "archive it made, or its warnings when it failed. As root.",
     true, backupWords},
    {"archives", "archives NAME [--json]",
     "Every archive in the server's backupDir, oldest first, with its kind,\n"
     "time, size and whether tar reads it whole. Fails when one is not. As root.",
     true, archivesWords},
    {"offsite", "offsite NAME --repository REPO [--forget-repository REPO] | --check",
     "Sets up the server's copies off the machine into the restic repository\n"
     "REPO: a new key in its offsite.key (one that is there is kept),\n"
     "offsite.env (root's alone), for a folder on this machine a drop-in that\n"
     "lets the copy's units write it, the repository made where restic finds\n"
     "none, both timers enabled, and a first copy. --forget-repository names\n"
     "the same repository through a credential that may delete, for the age\n"
     "rule. --check reads back a part of the copy now. As root.",
     true, offsiteWords},
    {"restore", "restore NAME [ARCHIVE|latest | --from-offsite [SNAPSHOT|latest]] [--full]",
     "Restores the server's saves (with --full, or a full archive named, its\n"
     "whole folder) from the archive in its backupDir, the newest of the kind\n"
     "unless named: listed whole and holding the world first, the server\n"
     "stopped through its unit (it saves), what was there set aside in the\n"
     "backup folder, the archive's own members unpacked by the server's user\n"
     "from root's open archive, and the unit started again. With\n"
     "--from-offsite, the newest archive of the kind in the snapshot is first\n"
     "brought back into the backupDir by restic, which checks it against the\n"
     "repository's keys. As root.",
     true, restoreWords},
    {"update", "update NAME --game ARCHIVE|URL --sha256 HEX [--warn SECONDS]",
     "Updates the server's game: the archive's SHA-256 checked, the players\n"
     "warned (--warn), the server stopped through its unit and a full backup\n"
     "taken, a copy of its folder made by its user with the new game unpacked\n"
     "over it, the two folders exchanged, and the unit started. A new game that\n"
     "does not stay up for 15 s is undone: the old folder back, the old game\n"
     "started. The old one is kept as /opt/NAME.before-update. As root.",
     true, updateWords},
    {"prune", "prune NAME",
     "Removes from the server's backupDir every saves archive but the newest\n"
     "14, every full one but the newest 8, however old, and every folder that a\n"
     "restore set aside but the newest two. hostwright-prune@NAME.timer runs it\n"
     "every morning. As root.",
     true, pruneWords},
    {"remove", "remove NAME [--purge]",
     "Stops the server through its unit (it saves first), disables its units\n"
     "and timers and removes their drop-ins. --purge then removes its folder\n"
     "(what is in it as the server's user), its console logs, its backup folder\n"
     "with every archive, its folder in /etc/hostwright with config.yml and the\n"
     "copy's key, its state and its metrics, saying each first. As root.",
     true, removeWords},
    {"migrate", "migrate NAME [--user USER]",
     "Moves a server that an earlier guide set up into this layout: config.yml\n"
     "read from /opt/NAME as the server's user, shown, and installed in\n"
     "/etc/hostwright/NAME once it names /opt/NAME and /var/backups/NAME; the\n"
     "user's backup folder moved aside unread into /var/backups/hostwright-earlier;\n"
     "a new one of root's; the user's crontab removed when it backs up this\n"
     "server alone; the unit and its timers enabled. With --user, gives the\n"
     "server a user of its own: its folder copied by the shared user and\n"
     "written anew by the new one, never chowned. As root.",
     true, migrateWords},
    {"log", "log NAME [-f]",
     "The journal of the server's units, its backups', copies' and alerts'\n"
     "with it; -f follows it.",
     false, logWords},
    {"freshness", "freshness",
     "For each server whose unit is enabled: that its unit runs, that its\n"
     "backup timers are enabled, that its newest archives in its backupDir are\n"
     "younger than $SAVES_MAX_AGE and $FULL_MAX_AGE seconds (26 hours, 8 days),\n"
     "and, where its copy off the machine is enabled, that the last one is\n"
     "younger than $OFFSITE_MAX_AGE (2 days). Each that is not is a warning,\n"
     "and it fails. As root.",
     true, freshnessWords},
    {"metrics", "metrics",
     "Writes each enabled server's series for Prometheus into\n"
     "/var/lib/prometheus/node-exporter/hostwright-servers.prom, in one rename:\n"
     "whether it runs, its restarts, its last crash, its world's size and last\n"
     "save, its backup folder's room. hostwright-metrics.timer runs it every\n"
     "minute. As root.",
     true, metricsWords},
    {"verify", "verify NAME saves|full",
     "Lists the newest archive of the kind in the server's backupDir (never\n"
     "unpacks it) and fails when it holds no world: serverFolder or its saves\n"
     "folder a link or missing, or worldFile not a regular file in saves. Such\n"
     "an archive is renamed to NAME.tgz.no-world, so that nothing takes it for\n"
     "a backup. As root.",
     true, verifyWords},
    {"space", "space NAME saves|full",
     "Fails when the server's backupDir has less room, for users (root's own\n"
     "reserve left out), than the newest archive of the kind took, plus a\n"
     "reserve of 1 % of its file system. The backup units run it first, so\n"
     "that a game that fills the disk makes its backups fail, not fill root's\n"
     "reserve. As root.",
     true, spaceWords},
    {"help", "help [COMMAND]", "Says what each command does, or what one does.", false, helpWords},
};

// Walks the table from the top; with so few rows an index would gain nothing. The pointer leads
// into the constant table, so it stays good for the whole run and nobody frees it. An unknown or
// empty name gives null, which each caller has to test.
const Command* commandNamed(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

} // namespace

// A name that is not in the table passes the gate, so that ctl can answer it as a usage error:
// "frobnicate" gives kCtlOk here and "no command frobnicate" there. "--help" and "--version" are
// not rows either and pass the same way.
int rootGate(const std::string& command) {
  const Command* c = commandNamed(command);
  // The null test has to stand before c->root. It is the effective user that counts, so a run
  // through sudo passes.
  if (c != nullptr && c->root && geteuid() != 0) {
    // What sayFailed returns is dropped, because this refusal has an exit status of its own, 3,
    // which a caller can tell from a command that ran and failed.
    static_cast<void>(sayFailed("hostwrightctl: " + command + " runs as root"));
    return kCtlNotRoot;
  }
  return kCtlOk;
}

namespace {

// The count of words picks the answer: one gives the list, two the text of one command, more is
// refused. The first word is not looked at, since it may be "help" or "--help".
int helpWords(const Words& words) {
  // The command's own word counts too: "help save" is 2 words and passes, "help save stop" is 3
  // and does not.
  if (words.size() > 2) {
    return usage("help takes one command at most");
  }
  if (words.size() == 2) {
    // The same exact lookup as for running a command, so whatever can be run has a help text, and
    // "help help" works as well.
    const Command* c = commandNamed(words[1]);
    if (c == nullptr) {
      return usage("no command " + words[1]);
    }
    print(std::string("Usage: hostwrightctl ") + c->usage + "\n\n" + c->what + "\n");
    return kCtlOk;
  }
  // Gathered into one string and printed at once. It shows the usage lines only; the longer texts
  // are left to the help on one command.
  std::string text = "Usage: hostwrightctl COMMAND [WORDS...]\n\nCommands:\n";
  for (const Command& c : kCommands) {
    text += std::string("  ") + c.usage + "\n";
  }
  // --version is answered in ctl and has no row in the table, so the list has to name it here by
  // hand.
  text += "\nhostwrightctl --version says its version; hostwrightctl(8) says more.\n";
  print(text);
  return kCtlOk;
}

} // namespace

// The name is joined as it is given, without a check. With HOSTWRIGHT_ETC=/tmp/t the server alpha
// gives /tmp/t/alpha, without it /etc/hostwright/alpha.
std::string configFolder(const std::string& name) {
  const char* etc = std::getenv("HOSTWRIGHT_ETC");
  // A variable that is set but empty counts as unset; otherwise the result would be "/NAME", right
  // below the root folder.
  return std::string(etc != nullptr && *etc != '\0' ? etc : "/etc/hostwright") + "/" + name;
}

// The same rule as configFolder with a variable of its own, so either folder can be moved without
// the other. factsOf, for one, looks here for a server's "copied" file.
std::string stateFolder(const std::string& name) {
  const char* state = std::getenv("HOSTWRIGHT_STATE");
  return std::string(state != nullptr && *state != '\0' ? state : "/var/lib/hostwright") + "/" +
         name;
}

// Expects the words without the program's own name, so words[0] is already the command.
int ctl(const std::vector<std::string>& words) {
  // Has to come first, as everything below reads words[0].
  if (words.empty()) {
    return usage("no command");
  }
  // Answered before the table is asked; words after it are ignored.
  if (words[0] == "--version") {
    // The macro has to expand to a quoted string, because the compiler joins it to the literal
    // beside it.
    printLine("hostwrightctl " HOSTWRIGHT_VERSION);
    return kCtlOk;
  }
  // Only the lookup sees "help" in place of "--help"; the words themselves stay as they were.
  // "--help save" therefore reaches helpWords with two words and does what "help save" does.
  const Command* command = commandNamed(words[0] == "--help" ? "help" : words[0]);
  if (command == nullptr) {
    return usage("no command " + words[0]);
  }
  // Each function checks the count and form of its own words; nothing here has looked past the
  // first.
  return command->run(words);
}

} // namespace hw
