/*
 * Checks command selection at two levels: parseCommand is called directly with word lists, and the
 * whole tool is run against a temporary directory, with its exit status, output and error text
 * compared. Each tool test builds its own directory, and the state of config.yml there decides
 * whether a run gets as far as looking at its words.
 */
#include "dispatch.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config.h"
#include "tool.h"

using hw::Command;
using hwtest::runTool;
using hwtest::TempDir;
using hwtest::writeFile;

// Which command the words name: whole words, case-sensitive, extras ignored.
TEST(ParseCommand, Words) {
  struct Case {
    std::vector<std::string> words;
    Command command;
  };
  // An empty word still counts as a word: {"backup", ""} is BackupInvalid while {"backup"} is
  // BackupMissing, and {""} is Unknown while {} is Usage.
  const Case cases[] = {
      {{}, Command::Usage},
      {{"start"}, Command::Start},
      {{"start", "stop"}, Command::Start},
      {{"stop", "x"}, Command::Stop},
      {{"backup"}, Command::BackupMissing},
      {{"backup", "full"}, Command::BackupFull},
      {{"backup", "saves", "full"}, Command::BackupSaves},
      {{"backup", "Full"}, Command::BackupInvalid},
      {{"backup", ""}, Command::BackupInvalid},
      {{"Start"}, Command::Unknown},
      {{"STOP"}, Command::Unknown},
      {{""}, Command::Unknown},
      {{"start "}, Command::Unknown},
      {{"backups"}, Command::Unknown},
  };
  for (const Case& c : cases) {
    // All rows share this assertion, so the words are printed to tell which one failed; EXPECT
    // lets the later rows still run.
    EXPECT_EQ(hw::parseCommand(c.words), c.command) << ::testing::PrintToString(c.words);
  }
}

// No words: the three usage lines.
TEST(DispatchTool, Usage) {
  TempDir dir;
  // An empty file is enough here, but with no file the run would end with status 1 before printing
  // usage.
  writeFile(dir / "config.yml", "");
  hwtest::ToolRun run = runTool(dir.path, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Use 'start', 'stop', or 'backup' command\n"
                     "ex. hostwright start\n"
                     "To configure edit 'config.yml'\n");
  EXPECT_EQ(run.err, "");
}

// An unknown first word is named in the message, even an empty one.
TEST(DispatchTool, UnknownWords) {
  TempDir dir;
  writeFile(dir / "config.yml", "server:\n  screenName: x\n");
  for (const char* word : {"Start", "STOP", "", "status"}) {
    // The extra word must not show up in the message, and an unknown command still exits with 0.
    hwtest::ToolRun run = runTool(dir.path, {word, "more"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              std::string("Unknown command: ") + word + ". Use 'start', 'stop', or 'backup'.\n");
  }
}

// The configuration is read before any word is looked at.
TEST(DispatchTool, ConfigFirst) {
  TempDir dir;
  hwtest::ToolRun missing = runTool(dir.path, {});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(hwtest::logMessage(missing.err),
            "Error reading config file: open config.yml: no such file or directory");

  // A directory under the config name exists but can't be read as a file, which gives a different
  // error from a missing one.
  mkdir((dir / "config.yml").c_str(), 0755);
  hwtest::ToolRun folder = runTool(dir.path, {"nonsense"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(hwtest::logMessage(folder.err),
            "Error reading config file: open config.yml: is a directory");
  // The directory has to go before a regular file can take the same name.
  rmdir((dir / "config.yml").c_str());

  writeFile(dir / "config.yml", "server:\n  port: x\n  screen: maybe\n");
  hwtest::ToolRun bad = runTool(dir.path, {"start"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(hwtest::logMessage(bad.err), "Error unmarshalling YAML file: yaml: unmarshal errors:\n"
                                         "  line 2: cannot unmarshal !!str `x` into int64\n"
                                         "  line 3: cannot unmarshal !!str `maybe` into bool");
}
