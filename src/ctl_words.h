// The words of each hostwrightctl command: judged, then handed to the
// command, each a function of all the words, the command's name first.
#pragma once

#include <string>
#include <vector>

namespace hw {

// Says "hostwrightctl: WHY (see hostwrightctl help)" and gives kCtlUsage.
int usage(const std::string& why);

// kCtlOk, or kCtlNotRoot (said) for a command that needs root, run by
// another user. Each command's words are judged first: a mistyped command
// says so to anyone.
int rootGate(const std::string& command);

using Words = std::vector<std::string>;
int setUpWords(const Words& words);
int listWords(const Words& words);
int statusWords(const Words& words);
int lifeWords(const Words& words);
int consoleWords(const Words& words);
int saveWords(const Words& words);
int backupWords(const Words& words);
int archivesWords(const Words& words);
int restoreWords(const Words& words);
int updateWords(const Words& words);
int offsiteWords(const Words& words);
int removeWords(const Words& words);
int logWords(const Words& words);
int freshnessWords(const Words& words);
int metricsWords(const Words& words);
int verifyWords(const Words& words);
int spaceWords(const Words& words);
int attachWords(const Words& words);
int migrateWords(const Words& words);
int pruneWords(const Words& words);

} // namespace hw
