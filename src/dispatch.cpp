/*
 * Turns the words of a command line into one Command, then runs it and returns 0 or 1.
 * parseCommand only classifies and has no effects, so dispatch knows whether real work follows
 * before it holds SIGTERM. Only a failed backup gives 1; a usage mistake prints its hint and gives
 * 0.
 */
#include "dispatch.h"

#include "backup.h"
#include "config.h"
#include "report.h"
#include "server.h"
#include "signals.h"

namespace hw {

// Words match exactly, and extra ones are ignored: {"backup", "full", "x"} is BackupFull,
// {"backup", "Full"} is BackupInvalid.
Command parseCommand(const std::vector<std::string>& words) {
  if (words.empty()) {
    return Command::Usage;
  }
  const std::string& first = words[0];
  if (first == "start") {
    return Command::Start;
  }
  if (first == "stop") {
    return Command::Stop;
  }
  if (first != "backup") {
    return Command::Unknown;
  }
  // Must precede the reads of words[1], which does not exist for a lone "backup".
  if (words.size() < 2) {
    return Command::BackupMissing;
  }
  if (words[1] == "full") {
    return Command::BackupFull;
  }
  if (words[1] == "saves") {
    return Command::BackupSaves;
  }
  return Command::BackupInvalid;
}

int dispatch(const std::vector<std::string>& words) {
  // The configuration comes first: a bad file fails even a run without words.
  GoConfig c = readCfg("config.yml");
  const Command command = parseCommand(words);
  // Once a command's work begins, a SIGTERM lets it finish and report.
  if (command == Command::Start || command == Command::Stop || command == Command::BackupFull ||
      command == Command::BackupSaves) {
    holdTerm();
  }
  switch (command) {
  case Command::Usage:
    printLine("Use 'start', 'stop', or 'backup' command");
    printLine("ex. hostwright start");
    printLine("To configure edit 'config.yml'");
    return 0;
  case Command::Start:
    startStopServer("start", c);
    return 0;
  case Command::Stop:
    startStopServer("stop", c);
    return 0;
  case Command::BackupFull:
    return backUp("full", c) ? 0 : 1;
  case Command::BackupSaves:
    return backUp("saves", c) ? 0 : 1;
  case Command::BackupMissing:
    printLine("Missing backup type: use 'full' or 'saves'");
    return 0;
  case Command::BackupInvalid:
    printLine("Invalid backup type: use 'full' or 'saves'");
    return 0;
  case Command::Unknown:
    // words[0] exists here, since an empty list gives Usage, never Unknown.
    print("Unknown command: " + words[0] + ". Use 'start', 'stop', or 'backup'.\n");
    return 0;
  }
  return 0;
}

} // namespace hw
