/*
 * Judges the words of each command and, when they fit, calls the function that does the work.
 * Words that do not fit end in usage, and rootGate comes after that judging and before the work.
 * Commands of the same shape share a helper, such as nameAndFlag or nameAndKind, which takes the
 * work as a function pointer; those with their own grammar parse it themselves. In each function
 * words[0] is the command's name, so the list must never be empty.
 */
#include "ctl_words.h"

#include <optional>
#include <unistd.h>

#include "archive.h"
#include "ctl.h"
#include "ctl_archives.h"
#include "ctl_console.h"
#include "ctl_facts.h"
#include "ctl_life.h"
#include "ctl_metrics.h"
#include "ctl_migrate.h"
#include "ctl_new.h"
#include "ctl_offsite.h"
#include "ctl_prune.h"
#include "ctl_remove.h"
#include "ctl_restore.h"
#include "ctl_say.h"
#include "ctl_space.h"
#include "ctl_status.h"
#include "ctl_update.h"
#include "ctl_verify.h"
#include "server_name.h"

namespace hw {

int usage(const std::string& why) {
  // The value of sayFailed is dropped, so that bad words give their own exit status and not that
  // of a command that failed.
  static_cast<void>(sayFailed("hostwrightctl: " + why + " (see hostwrightctl help)"));
  return kCtlUsage;
}

namespace {

// A server's name at words[1], or the usage failure for it.
int badName(const Words& words) {
  // The size is tested before words[1] is read; callers rely on this and use words[1] freely once
  // kCtlOk comes back.
  if (words.size() < 2) {
    return usage(words[0] + " takes a server's name");
  }
  return validName(words[1]) ? kCtlOk : usage("not a server's name: " + words[1]);
}

// "NAME" and the one flag a command may take after it (--json, -f).
int nameAndFlag(const Words& words, const char* flag, int (*run)(const std::string&, bool)) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  // Three words pass only if the third is the flag, so below a size of 3 is enough to know that it
  // was given. "status alpha --json" runs with true, "status alpha" with false.
  if (words.size() > 3 || (words.size() == 3 && words[2] != flag)) {
    return usage(words[0] + " takes a server's name and " + flag + " at most");
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return run(words[1], words.size() == 3);
}

// "NAME saves|full".
int nameAndKind(const Words& words, int (*run)(const std::string&, ArchiveKind)) {
  // The shape is tested before the name, so a command with too few words is told about both the
  // name and the kind. After this test the third word is saves or full, which lets the last line
  // test for full alone.
  if (words.size() != 3 || (words[2] != "saves" && words[2] != "full")) {
    return usage(words[0] + " takes a server's name and saves or full");
  }
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return run(words[1], words[2] == "full" ? ArchiveKind::Full : ArchiveKind::Saves);
}

// How long a new game must stay up before an update keeps it.
constexpr int kUpdateSettle = 15;

// Seconds as a command takes them: 1 to 3600, in decimal.
std::optional<int> secondsOf(const std::string& word) {
  // At most four digits reach std::stoi, so it can neither throw nor overflow, and signs and
  // spaces are refused. "0060" gives 60, while "0" and "3601" pass this test and fail the range
  // below.
  if (word.empty() || word.size() > 4 ||
      word.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int n = std::stoi(word);
  return n >= 1 && n <= 3600 ? std::optional<int>(n) : std::nullopt;
}

} // namespace

int lifeWords(const Words& words) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  if (words[0] == "start" && words.size() != 2) {
    return usage("start takes a server's name alone");
  }
  // Zero stands for no warning. The value becomes empty only when --warn has seconds that
  // secondsOf refuses, and the test below turns that into a usage failure, so the dereference at
  // the end always finds a number.
  std::optional<int> warn = 0;
  if (words.size() == 4 && words[2] == "--warn") {
    warn = secondsOf(words[3]);
  }
  // Either the name stands alone or exactly "--warn SECONDS" follows it. "stop alpha --warn" has
  // three words and is refused.
  if (words.size() != 2 && (words.size() != 4 || words[2] != "--warn" || !warn)) {
    return usage(words[0] + " takes a server's name and --warn SECONDS (1 to 3600) at most");
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return life(words[0], words[1], *warn);
}

int consoleWords(const Words& words) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  if (words.size() < 3) {
    return usage("console takes a server's name and the line to type");
  }
  // The shell has already split the line, so the words are joined again with one space between
  // each: "console alpha say hello" types "say hello". Wider spacing survives only if the caller
  // quoted it.
  std::string line = words[2];
  for (std::size_t i = 3; i < words.size(); ++i) {
    line += " " + words[i];
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return console(words[1], line);
}

int saveWords(const Words& words) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  // With three words accepted only for this flag, the size alone tells save below whether it was
  // given.
  if (words.size() > 3 || (words.size() == 3 && words[2] != "--before-backup")) {
    return usage("save takes a server's name and --before-backup at most");
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return save(words[1], words.size() == 3, kSaveWithin);
}

int offsiteWords(const Words& words) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  // Three shapes are taken: 3 words with --check, 4 with --repository, and 6 when
  // --forget-repository and its value follow. Five words match none of them, so a flag without its
  // value is refused. The fixed positions also mean that --repository must come first.
  const bool check = words.size() == 3 && words[2] == "--check";
  const bool copy =
      (words.size() == 4 || (words.size() == 6 && words[4] == "--forget-repository")) &&
      words[2] == "--repository";
  if (!check && !copy) {
    return usage("offsite takes a server's name and --check, or --repository REPO "
                 "[--forget-repository REPO]");
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return check ? offsiteCheck(words[1])
               : offsiteSetUp(words[1], words[3], words.size() == 6 ? words[5] : "");
}

namespace {

// "NAME" alone.
int nameAlone(const Words& words, int (*run)(const std::string&)) {
  // The name is judged before the count, so a missing name is reported as that and not as a wrong
  // number of words.
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  if (words.size() != 2) {
    return usage(words[0] + " takes a server's name alone");
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return run(words[1]);
}

} // namespace

int pruneWords(const Words& words) { return nameAlone(words, prune); }
int attachWords(const Words& words) { return nameAlone(words, attach); }

int migrateWords(const Words& words) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  // False both when --user is absent and when it is malformed; the size tells the two apart. Two
  // words choose the layout migration, and four with a valid user name the user migration.
  const bool user = words.size() == 4 && words[2] == "--user" && validName(words[3]);
  if (words.size() != 2 && !user) {
    return usage("migrate takes a server's name, and --user USER to give it a user of its own");
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return user ? migrateUser(words[1], words[3]) : migrateLayout(words[1]);
}

int setUpWords(const Words& words) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  // The remaining words are parsed in full before the root check, and their error is reported as a
  // usage failure.
  Result<NewServer> server = newWords(words);
  if (!server.ok()) {
    return usage(server.error());
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return newServer(server.value());
}

int restoreWords(const Words& words) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  std::string archive = "latest";
  bool full = false;
  bool named = false;
  bool offsite = false;
  // Each word is taken once, and a repeated flag or a second name falls through to the usage
  // failure. --full may stand anywhere, but --from-offsite must come before the name, since it
  // decides whether snapshotWord or restorable judges it. "restore alpha --from-offsite latest
  // --full" passes; "restore alpha latest --from-offsite" does not.
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "--full" && !full) {
      full = true;
    } else if (words[i] == "--from-offsite" && !offsite && !named) {
      offsite = true;
    } else if (!named && (offsite ? snapshotWord(words[i]) : restorable(words[i]))) {
      archive = words[i];
      named = true;
    } else {
      return usage("restore takes a server's name, an archive's name in its backupDir or latest, "
                   "or --from-offsite and a snapshot or latest; and --full");
    }
  }
  // An archive with this beginning sets full by its name alone, so --full need not be given with
  // it.
  if (archive.rfind("ServerBackup.", 0) == 0) {
    full = true;
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  // This runs only after the root check. The name that fromOffsite returns replaces the snapshot
  // word, so restore below is called the same way for both sources.
  if (offsite) {
    Result<std::string> brought = fromOffsite(words[1], archive, full);
    if (!brought.ok()) {
      return sayFailed("restore " + words[1] + ": " + brought.error());
    }
    archive = brought.value();
  }
  return restore(words[1], archive, full);
}

int updateWords(const Words& words) {
  if (int bad = badName(words); bad != kCtlOk) {
    return bad;
  }
  std::string game, sha256;
  int warn = 0;
  // The command and the name make two words and each option adds a flag and its value, so a valid
  // count is even. An odd count means a value is missing, and the loop is not entered.
  bool taken = words.size() % 2 == 0;
  for (std::size_t i = 2; taken && i + 1 < words.size(); i += 2) {
    const std::string& value = words[i + 1];
    if (words[i] == "--game") {
      game = value;
    } else if (words[i] == "--sha256") {
      // A malformed checksum becomes empty and is caught after the loop together with one never
      // given. When a flag is repeated, the last value counts.
      sha256 = sha256Word(value).value_or("");
    } else if (words[i] == "--warn" && secondsOf(value)) {
      // Seconds that secondsOf refuses fail this condition and land in the else branch, so a bad
      // value is refused rather than taken as no warning.
      warn = secondsOf(value).value_or(0);
    } else {
      taken = false;
    }
  }
  if (!taken || game.empty() || sha256.empty()) {
    return usage("update takes a server's name, --game ARCHIVE|URL, --sha256 HEX and "
                 "--warn SECONDS");
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return update(words[1], game, sha256, warn, kUpdateSettle);
}

int removeWords(const Words& words) { return nameAndFlag(words, "--purge", removeServer); }

int listWords(const Words& words) {
  // Neither a server's name nor root is asked for here: no call to rootGate follows, so any user
  // gets as far as list.
  if (words.size() > 2 || (words.size() == 2 && words[1] != "--json")) {
    return usage("list takes --json at most");
  }
  return list(words.size() == 2);
}

namespace {

// A command of no words of its own.
int noWords(const Words& words, int (*run)()) {
  // The command's own name is the one word allowed.
  if (words.size() != 1) {
    return usage(words[0] + " takes no words");
  }
  if (int gate = rootGate(words[0]); gate != kCtlOk) {
    return gate;
  }
  return run();
}

} // namespace

int metricsWords(const Words& words) { return noWords(words, metrics); }
int freshnessWords(const Words& words) { return noWords(words, freshness); }

// The helper passes true when the flag was given, so each function named here must take the name
// and a bool that means exactly that flag.
int statusWords(const Words& words) { return nameAndFlag(words, "--json", status); }
int archivesWords(const Words& words) { return nameAndFlag(words, "--json", archives); }
int logWords(const Words& words) { return nameAndFlag(words, "-f", showLog); }
// These take their kind as a required third word, so none of them has a default between saves and
// full.
int verifyWords(const Words& words) { return nameAndKind(words, verify); }
int spaceWords(const Words& words) { return nameAndKind(words, space); }
int backupWords(const Words& words) { return nameAndKind(words, backupNow); }
} // namespace hw
