/*
 * Reaches a running server's console through screen, acting as the unit's user. sessionOf turns
 * the facts about a server into a process id and a user, or into the reason why there is no
 * console; typeLine and attach both start from it. console and save type through typeLine, and
 * save then watches the world file, since screen tells nothing of what the game did with the line.
 * The facts are a snapshot, so they are gathered afresh for each command.
 */
#include "ctl_console.h"

#include <cerrno>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>

#include "ctl.h"
#include "ctl_as_user.h"
#include "ctl_say.h"
#include "ctl_step.h"
#include "report.h"
#include "run.h"
#include "world_check.h"

namespace hw {
namespace {

const char kSaveCommand[] = "/server-save";

// The world file's identity, size and time: a save changes one of them.
struct WorldMark {
  // False when the file could not be looked at. Two such marks are equal, so a file that stays
  // missing never counts as a change.
  bool seen = false;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec time {};
  // All the fields are needed: a file renamed into place shows by its inode, one rewritten in
  // place by its size or time, the latter down to the nanosecond.
  bool operator==(const WorldMark& o) const {
    return seen == o.seen && inode == o.inode && size == o.size && time.tv_sec == o.time.tv_sec &&
           time.tv_nsec == o.time.tv_nsec;
  }
};

WorldMark markOf(const std::string& world) {
  struct stat st {};
  // Looks at the path itself, so for a link it is the link's own mark. Any failure is taken as a
  // missing file.
  if (lstat(world.c_str(), &st) != 0) {
    return {};
  }
  return {true, st.st_ino, st.st_size, st.st_mtim};
}

} // namespace

// For example, "say $5" becomes "say \$5" and a newline, which is the Enter.
std::optional<std::string> stuffText(std::string_view line) {
  if (line.empty()) {
    return std::nullopt;
  }
  std::string text;
  for (char c : line) {
    // Where char is signed, the bytes of UTF-8 text are negative and would fall below 0x20;
    // unsigned, they pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return std::nullopt;
    }
    if (c == '\\' || c == '^' || c == '$') {
      text += '\\';
    }
    text += c;
  }
  return text + "\n";
}

namespace {

// The running unit's session: its SCREEN's process id and the unit's user.
struct Session {
  // cppcheck-suppress unusedStructMember ; read through Result's value()
  std::string pid;
  passwd user{};
};

// The checks go from the configuration to the process to the user, so the reason given is the
// first that applies. systemd gives a MainPID of 0 for a unit without a running main process,
// hence the test for "0" beside the empty text.
Result<Session> sessionOf(const ServerFacts& facts) {
  if (!facts.config) {
    return fail(facts.configError);
  }
  if (!facts.config->Config.UseScreen) {
    return fail(facts.name + " runs in the foreground (" + facts.unit + "): it has no console");
  }
  const std::string pid = stateOf(facts, "MainPID");
  if (pid.empty() || pid == "0") {
    return fail(facts.unit + " does not run");
  }
  Result<passwd> user = unitUser(facts);
  if (!user.ok()) {
    return fail(user.error());
  }
  return Session{pid, user.value()};
}

const char kConsoleFilter[] = "/usr/lib/hostwright/console-filter";

} // namespace

Status typeLine(const ServerFacts& facts, std::string_view line) {
  Result<Session> session = sessionOf(facts);
  if (!session.ok()) {
    return fail(session.error());
  }
  std::optional<std::string> text = stuffText(line);
  if (!text) {
    return fail("a line to type must be text, without control characters");
  }
  const passwd& user = session.value().user;
  // The dot after the process id ends the match: screen names its sessions PID.NAME, so "12."
  // cannot mean the session of process 123.
  const Invocation type =
      asUser(user, {"SCREENDIR=/run/hostwright/" + facts.name, "screen", "-S",
                    session.value().pid + ".", "-p", "0", "-X", "stuff", *text});
  if (Status ran = outcomeText(runAndWait(type)); !ran.ok()) {
    return fail("screen -X stuff, as " + std::string(user.pw_name) + ": " + ran.error());
  }
  return {};
}

int attach(const std::string& name) {
  const ServerFacts facts = factsOf(name);
  Result<Session> session = sessionOf(facts);
  if (!session.ok()) {
    return sayFailed("attach " + name + ": " + session.error());
  }
  // script's -c runs in the user's shell, which for a system user is
  // nologin; the words are a process id and "-r", nothing to quote.
  const Invocation as = asUser(session.value().user,
                               {"SCREENDIR=/run/hostwright/" + name, "SHELL=/bin/sh", "script",
                                "-q", "-c", "screen -r " + session.value().pid + ".", "/dev/null"});
  // The filter stands outside the user's chain, which it gets as its words after "--", so it does
  // not run as the server's user.
  std::vector<std::string> words = {kConsoleFilter, "--", as.program};
  words.insert(words.end(), as.args.begin(), as.args.end());
  printLine("attach " + name + ": Ctrl-a d detaches and leaves the server running");
  // When the exec works, this process is replaced and the line never finishes; coming back means
  // it failed, so there is always an error to read.
  return sayFailed("attach " + name + ": " + execInPlace(std::move(words)).error());
}

int console(const std::string& name, const std::string& line) {
  const ServerFacts facts = factsOf(name);
  if (Status typed = typeLine(facts, line); !typed.ok()) {
    return sayFailed("console " + name + ": " + typed.error());
  }
  // Says that screen took the line, not that the game acted on it.
  printLine("console " + name + ": typed into " + facts.unit + "'s console");
  return kCtlOk;
}

int save(const std::string& name, bool beforeBackup, int within) {
  const ServerFacts facts = factsOf(name);
  const std::string what = "save " + name + ": ";
  // Used for a line that could not be typed and for a save that did not come. An unreadable
  // configuration does not go through it and is reported as a failure even before a backup.
  const int failed = beforeBackup ? kCtlOk : kCtlFailed;
  if (!facts.config) {
    return sayFailed(what + facts.configError);
  }
  const std::string world = worldPath(*facts.config).value_or(facts.config->Config.WorldFile);
  // Taken before the command is typed: a quick save would otherwise already be in this mark, and
  // the loop would wait for a change that had happened.
  const WorldMark before = markOf(world);
  if (Status typed = typeLine(facts, kSaveCommand); !typed.ok()) {
    static_cast<void>(sayFailed(what + typed.error() +
                                (beforeBackup ? "; the world is backed up as it is" : "")));
    return failed;
  }
  printLine(what + "typed " + kSaveCommand + ", waiting for " + world);
  // Shows the line now, ahead of a wait that can take the whole bound.
  flushOutput();
  // Written anew, then left alone for a second: a game that writes the
  // file in place is done with it.
  WorldMark last = before;
  long still = 0;
  // Counts the pauses, not the clock: a bound of 60 gives 300 looks, 200 ms apart.
  for (long waited = 0; waited < within * 1000L; waited += 200) {
    pauseFor(200);
    const WorldMark now = markOf(world);
    // Any change starts the second over. A file last changed at the look after 600 ms has still =
    // 0 there and reaches 1000 five looks later, after 1600 ms. An untouched file gathers
    // stillness as well, which is why the test below also asks for a difference from the first
    // mark.
    still = now == last ? still + 200 : 0;
    last = now;
    // The file is looked at anew each time, whatever cppcheck takes markOf for.
    // cppcheck-suppress knownConditionTrueFalse
    if (now.seen && !(now == before) && still >= 1000) {
      printLine(what + world + " saved");
      return kCtlOk;
    }
  }
  static_cast<void>(sayFailed(what + "the game did not save " + world + " within " +
                              std::to_string(within) + " s" +
                              (beforeBackup ? "; the world is backed up as it is" : "")));
  return failed;
}

} // namespace hw
