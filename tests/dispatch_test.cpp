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
    EXPECT_EQ(hw::parseCommand(c.words), c.command) << ::testing::PrintToString(c.words);
  }
}

// No words: the three usage lines.
TEST(DispatchTool, Usage) {
  TempDir dir;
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

  mkdir((dir / "config.yml").c_str(), 0755);
  hwtest::ToolRun folder = runTool(dir.path, {"nonsense"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(hwtest::logMessage(folder.err),
            "Error reading config file: read config.yml: is a directory");
  rmdir((dir / "config.yml").c_str());

  writeFile(dir / "config.yml", "server:\n  port: x\n  screen: maybe\n");
  hwtest::ToolRun bad = runTool(dir.path, {"start"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(hwtest::logMessage(bad.err), "Error unmarshalling YAML file: yaml: unmarshal errors:\n"
                                         "  line 2: cannot unmarshal !!str `x` into int64\n"
                                         "  line 3: cannot unmarshal !!str `maybe` into bool");
}

// A config.yml past the size limit, or one that never ends, is refused
// before it costs time or memory; one at the limit is read.
TEST(DispatchTool, ConfigSizeLimit) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string error; // empty: read and decoded
  };
  const std::string tooLarge = "Error reading config file: read config.yml: file too large";
  // /dev/zero never ends, but any user may write it: it is refused first.
  const Case cases[] = {
      {"zero", "Error reading config file: open config.yml: writable by other users"},
      {"past", tooLarge},
      {"sparse", tooLarge},
      {"at", ""}};
  // 2 MiB, as the README promises.
  const size_t limit = 2097152;
  std::string comment = "# " + std::string(limit - 3, 'x') + "\n";
  writeFile(dir / "past", comment + "\n");
  writeFile(dir / "at", comment);
  symlink("/dev/zero", (dir / "zero").c_str());
  // A terabyte that takes no room: its size alone must not be trusted.
  writeFile(dir / "sparse", "");
  ASSERT_EQ(truncate((dir / "sparse").c_str(), off_t{1} << 40), 0);
  for (const Case& c : cases) {
    unlink((dir / "config.yml").c_str());
    ASSERT_EQ(symlink(c.name.c_str(), (dir / "config.yml").c_str()), 0);
    hwtest::ToolRun run = runTool(dir.path, {});
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 1) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(hwtest::logMessage(run.err), c.error) << c.name;
    }
  }
}

// Running out of memory ends with the fatal log line, never an abort.
TEST(DispatchTool, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  // Two bytes a repeated key, each one a line of the message: far more
  // memory than the limit below allows.
  std::string keys = "{" + std::string(hw::kMaxConfigBytes - 2, ',') + "}";
  for (size_t i = 1; i + 1 < keys.size(); i += 2) {
    keys[i] = 'a';
  }
  writeFile(dir / "config.yml", keys);
  hwtest::ToolRun run =
      hwtest::runIn(dir.path, "sh", {"-c", "ulimit -v 60000 && exec " HOSTWRIGHT_BIN});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(hwtest::logMessage(run.err), "out of memory");

  // A message that was built whole goes out whole, as one line with one
  // date, however little memory is left: the fatal line allocates nothing.
  std::string keys300k = "{a";
  std::string message300k = "Error unmarshalling YAML file: yaml: unmarshal errors:";
  for (int i = 1; i < 300000; ++i) {
    keys300k += ",a";
    message300k += "\n  line 1: mapping key \"a\" already defined at line 1";
  }
  writeFile(dir / "config.yml", keys300k + "}");
  bool wholeMessage = false;
  for (int kib = 30000; kib <= 90000; kib += 2500) {
    hwtest::ToolRun limited = hwtest::runIn(
        dir.path, "sh", {"-c", "ulimit -v " + std::to_string(kib) + " && exec " HOSTWRIGHT_BIN});
    const std::string said = hwtest::logMessage(limited.err);
    wholeMessage = wholeMessage || said == message300k;
    EXPECT_TRUE(said == "out of memory" || said == message300k)
        << kib << " KiB: " << said.substr(0, 200);
  }
  EXPECT_TRUE(wholeMessage);

  // Inside libyaml too: a long scalar, under limits from too little to load
  // the tool at all to enough for the whole run.
  writeFile(dir / "config.yml", "server:\n  port: " + std::string(2000000, '9') + "\n");
  const std::string decoded = "Error unmarshalling YAML file: yaml: unmarshal errors:\n"
                              "  line 2: cannot unmarshal !!int `9999999...` into int64";
  bool ranOut = false;
  bool finished = false;
  for (int kib = 2000; kib <= 16000; kib += 250) {
    hwtest::ToolRun limited = hwtest::runIn(
        dir.path, "sh", {"-c", "ulimit -v " + std::to_string(kib) + " && exec " HOSTWRIGHT_BIN});
    if (limited.err.find("error while loading shared libraries") != std::string::npos) {
      continue;
    }
    std::string said = hwtest::logMessage(limited.err);
    ranOut = ranOut || said == "out of memory";
    finished = finished || said == decoded;
    EXPECT_TRUE(said == "out of memory" || said == decoded) << kib << " KiB: " << said;
  }
  EXPECT_TRUE(ranOut);
  EXPECT_TRUE(finished);
}

// A config.yml that other users may write is refused before it is read, and
// nothing runs; one that its group may write is used. A link is judged by
// the file it reaches.
TEST(DispatchTool, ConfigWritableByOthers) {
  TempDir dir;
  hwtest::recorder(dir, "screen");
  const std::string refused = "Error reading config file: open config.yml: writable by other users";
  struct Case {
    const char* file;
    unsigned mode;
    bool viaLink;
    const char* error; // empty: it runs
  };
  const Case cases[] = {
      {"config.yml", 0666, false, refused.c_str()},
      {"config.yml", 0602, false, refused.c_str()},
      {"real.yml", 0646, true, refused.c_str()},
      {"config.yml", 0664, false, ""},
      {"real.yml", 0640, true, ""},
  };
  for (const Case& c : cases) {
    unlink((dir / "config.yml").c_str());
    writeFile(dir / c.file, "server:\n  screen: true\n  screenName: s\n", c.mode);
    if (c.viaLink) {
      ASSERT_EQ(symlink(c.file, (dir / "config.yml").c_str()), 0);
    }
    hwtest::ToolRun run = runTool(dir.path, {"stop"}, {hwtest::recordersFirst(dir)});
    const bool runs = *c.error == '\0';
    EXPECT_EQ(run.status, runs ? 0 : 1) << c.mode;
    EXPECT_EQ(runs ? run.err : hwtest::logMessage(run.err), c.error) << c.mode;
  }
  EXPECT_EQ(hwtest::recorded(dir, "screen").size(), 2U);
}

// Output keeps its order when standard output is a file: what was printed
// before a fatal error is not lost.
TEST(DispatchTool, OutputFlushedBeforeChild) {
  TempDir dir;
  // This screen looks at what the tool has written so far, then fails.
  mkdir((dir / "bin").c_str(), 0755);
  writeFile(dir / "config.yml", "server:\n  screen: true\n");
  writeFile(dir / "bin/screen", "#!/bin/sh\ncat out.txt > seen.txt 2>/dev/null; exit 1\n", 0755);
  hwtest::ToolRun run = hwtest::runIn(dir.path, "sh", {"-c", HOSTWRIGHT_BIN " start > out.txt"},
                                      {hwtest::recordersFirst(dir)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(hwtest::readText(dir / "seen.txt"), "Starting factorio server in screen session\n");

  // With both streams in one file, the fatal line comes after the line before
  // it: when screen fails, and when there is no screen to run at all.
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {hwtest::recordersFirst(dir), "Failed to start server: exit status 1"},
      {"PATH=" + dir / "empty",
       "Failed to start server: exec: \"screen\": executable file not found in $PATH"},
  };
  mkdir((dir / "empty").c_str(), 0755);
  for (const Case& c : cases) {
    hwtest::runIn(dir.path, "/bin/sh", {"-c", HOSTWRIGHT_BIN " start > both.txt 2>&1"}, {c.path});
    std::string both = hwtest::readText(dir / "both.txt");
    const std::string first = "Starting factorio server in screen session\n";
    ASSERT_EQ(both.substr(0, first.size()), first) << c.message;
    EXPECT_EQ(hwtest::logMessage(both.substr(first.size())), c.message);
  }
}
