// The command line: which command the words name, and running it.
#pragma once

#include <string>
#include <vector>

namespace hw {

enum class Command {
  Usage,         // no words
  Start,         // "start"
  Stop,          // "stop"
  BackupFull,    // "backup" "full"
  BackupSaves,   // "backup" "saves"
  BackupMissing, // "backup" alone
  BackupInvalid, // "backup" and any other word
  Unknown,       // any other first word
};

// The command that the words after the program name ask for. Words are
// compared whole and case-sensitive; words beyond those a command uses are
// ignored.
Command parseCommand(const std::vector<std::string>& words);

// Reads "config.yml" in the working directory, then does what the words say.
// Returns the exit status; fatal errors end the process instead.
[[nodiscard]] int dispatch(const std::vector<std::string>& words);

} // namespace hw
