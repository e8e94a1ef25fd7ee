/*
 * Turns the words after "new" into a NewServer and sets that server up as a chain of steps, each
 * reported through step(), the first failure ending the chain. newWords() checks only the form of
 * the words; newServer() then settles the port before anything is made, since a refused port
 * should leave the machine untouched. The user's passwd entry is needed by what follows: the
 * folder, the unpacking, the group of config.yml and the unit's drop-in. A second run keeps
 * settings and a world that are present, but writes config.yml and the drop-ins again.
 */
#include "ctl_new.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "ctl.h"
#include "ctl_account.h"
#include "ctl_as_user.h"
#include "ctl_game.h"
#include "ctl_say.h"
#include "ctl_server.h"
#include "ctl_step.h"
#include "ctl_systemd.h"
#include "ctl_write.h"
#include "file.h"
#include "report.h"
#include "run.h"
#include "way.h"

namespace hw {
namespace {

// Nothing is rolled back when a later step fails, so each step hands this text to said().
const char kLeft[] = "; what is done stays, and the command may be run again";

bool step(const std::string& name, const std::string& what, const Status& done) {
  return said("new " + name, what, done, kLeft);
}

// The port: the one asked for, unless another server has it; else the
// first from 34197 that none has.
Result<long> portFor(const NewServer& s) {
  // The server's own port is left out, so that a second run with the same --port is not refused
  // because of the config.yml the first run wrote.
  std::vector<long> taken;
  for (const std::string& other : configuredServers()) {
    if (other == s.name) {
      continue;
    }
    if (Result<GoConfig> cfg = serverConfig(other); cfg.ok()) {
      taken.push_back(cfg.value().Config.ServPort);
    }
  }
  const auto used = [&](long port) {
    return std::find(taken.begin(), taken.end(), port) != taken.end();
  };
  // 0 means that no --port was given; newWords() refuses a 0 that is typed, so the two cannot be
  // confused.
  if (s.port != 0) {
    return used(s.port)
               ? Result<long>(fail("port " + std::to_string(s.port) + " is another server's"))
               : Result<long>(s.port);
  }
  // With 34197 and 34198 in other servers' configurations this gives 34199. Only configurations
  // count here, not sockets that other programs hold open.
  long port = 34197;
  while (used(port)) {
    ++port;
  }
  return port;
}

// The game, unpacked by the user into its folder from root's checked copy.
Status unpackNewGame(const NewServer& s, const passwd& user, const std::string& folder) {
  // Both sources end as one open descriptor, which game owns until unpackGame() has returned.
  Result<OwnedFd> game =
      s.gameDir.empty() ? checkedGame(s.game, s.sha256) : gameFromFolder(s.gameDir);
  if (!game.ok()) {
    return fail(game.error());
  }
  return unpackGame(user, game.value().fd, folder);
}

// The world and settings paths must stay the ones setUpRest() fills, or the configuration would
// name files that no step made. For the name alpha the world is /opt/alpha/saves/world.zip and the
// backups go to /var/backups/alpha.
std::string configText(const std::string& name, long port) {
  const std::string opt = "/opt/" + name;
  return "# Made by hostwrightctl new " + name + ".\nserver:\n  serverFolder: " + opt +
         "\n  port: " + std::to_string(port) + "\n  worldFile: " + opt +
         "/saves/world.zip\n  serverSettings: " + opt +
         "/data/server-settings.json\n  serverExec: " + opt +
         "/bin/x64/factorio\n  backupDir: /var/backups/" + name +
         "\n  screen: true\n  screenName: " + name + "\n";
}

// What the guide's steps 3 to 7 do, once the game is there.
bool setUpRest(const NewServer& s, const passwd& user, long port) {
  const std::string& name = s.name;
  const std::string opt = "/opt/" + name;
  const std::string settings = opt + "/data/server-settings.json";
  // When the file is there, the && skips the step altogether, so settings edited since an earlier
  // run are not overwritten by the example.
  if (!present(settings) &&
      !step(name, "the settings from the game's example, the user's alone",
            ranWell(asUser(user, {"install", "-m", "0600", "--",
                                  opt + "/data/server-settings.example.json", settings})))) {
    return false;
  }
  const std::string world = opt + "/saves/world.zip";
  // timeout ends the game after 600 seconds, so a world that never gets finished fails the step
  // and does not hang the command.
  if (!present(world) &&
      !step(name, "a new world made by the game, " + world,
            ranWell(asUser(user, {"timeout", "600", opt + "/bin/x64/factorio", "--create", world},
                           opt)))) {
    return false;
  }
  // A good exit status alone is not taken as proof: the file is looked for again, because
  // config.yml is about to name it and the unit about to start with it.
  if (!present(world)) {
    return step(name, "the world", fail("the game made no " + world));
  }
  const std::string etc = configFolder(name);
  // Both drop-ins go here. In port.conf the allowed port goes with a denial of any other, and
  // systemd lets the allow rule win, so the unit can bind that one UDP port alone.
  const std::string unitDir = "/etc/systemd/system/hostwright@" + name + ".service.d";
  const std::string port_ = std::to_string(port);
  const std::string u = user.pw_name;
  // getgrgid() answers from storage that a later call may overwrite, so the name is copied into a
  // string at once. A group without an entry is written as its number, which Group= takes as well.
  const group* g = getgrgid(user.pw_gid);
  const std::string gname = g != nullptr ? g->gr_name : std::to_string(user.pw_gid);
  // The && keeps the order and stops at the first failure. The folder comes before the file in it,
  // and the drop-ins before daemon-reload, without which systemd would start the unit with the
  // settings it had loaded before. config.yml is readable to the user's group but not writable.
  // The freshness and metrics timers carry no server name; enabling them again for a further
  // server does no harm.
  return step(name, "the folder of its configuration, " + etc, rootsFolder(etc, 0755)) &&
         step(name, "config.yml in " + etc + " (root:" + gname + ", 0640)",
              replaceFile(etc, "config.yml", configText(name, port), 0640,
                          static_cast<int>(user.pw_gid))) &&
         step(name, "the backup folder /var/backups/" + name + ", root's alone",
              rootsFolder("/var/backups/" + name, 0700)) &&
         step(name, "the unit's user " + u + " and port " + port_ + " (" + unitDir + ")",
              replaceFile(unitDir, "user.conf", "[Service]\nUser=" + u + "\nGroup=" + gname + "\n",
                          0644)
                      .ok()
                  ? replaceFile(
                        unitDir, "port.conf",
                        "[Service]\nSocketBindAllow=udp:" + port_ + "\nSocketBindDeny=any\n", 0644)
                  : Status(fail("user.conf not written"))) &&
         step(name, "reloaded systemd", systemctl({"daemon-reload"})) &&
         step(name, "started hostwright@" + name + " and enabled its backups",
              systemctl({"enable", "--now", "--", "hostwright@" + name + ".service",
                         "hostwright-backup-saves@" + name + ".timer",
                         "hostwright-backup-full@" + name + ".timer",
                         "hostwright-prune@" + name + ".timer", "hostwright-freshness.timer",
                         "hostwright-metrics.timer"}));
}

} // namespace

std::optional<std::string> sha256Word(const std::string& word) {
  if (word.size() != 64 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  std::string sum;
  for (char c : word) {
    // The sum is computed as an int, hence the cast: 'B' - 'A' + 'a' is 'b'. Digits and lower-case
    // letters pass unchanged.
    sum += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return sum;
}

Result<NewServer> newWords(const std::vector<std::string>& words) {
  NewServer s;
  // at() throws when there is no second word, so the caller has to make sure of a name first.
  s.name = words.at(1);
  // Words are read in pairs, flag then value. A flag given twice keeps its last value, and a flag
  // at the very end has no partner and is refused.
  for (std::size_t i = 2; i < words.size(); i += 2) {
    const std::string& flag = words[i];
    if (i + 1 >= words.size()) {
      return fail(flag + " takes a value");
    }
    const std::string& value = words[i + 1];
    if (flag == "--port") {
      // The length and digit tests come before std::stol, which therefore can neither throw nor
      // overflow: 99999 is read and refused as too large, and 00080 is taken as 80.
      if (value.empty() || value.size() > 5 ||
          value.find_first_not_of("0123456789") != std::string::npos || std::stol(value) < 1 ||
          std::stol(value) > 65535) {
        return fail("--port takes a port, 1 to 65535");
      }
      s.port = std::stol(value);
    } else if (flag == "--user") {
      if (!validName(value)) {
        return fail("--user takes a user's name of lower-case letters, digits and -");
      }
      s.user = value;
    } else if (flag == "--game") {
      s.game = value;
    } else if (flag == "--game-dir") {
      s.gameDir = value;
    } else if (flag == "--sha256") {
      std::optional<std::string> sum = sha256Word(value);
      if (!sum) {
        return fail("--sha256 takes the archive's SHA-256, 64 hex digits");
      }
      s.sha256 = *sum;
    } else {
      return fail("new takes --port, --user, --game, --sha256 and --game-dir, not " + flag);
    }
  }
  // With a folder, neither an archive nor a sum may be given, and the path must be absolute;
  // without one, both are needed. An empty value counts as not given, so --game-dir "" falls to
  // the second case, and gameDir[0] is read only when there is a first character.
  if (!s.gameDir.empty() ? !s.game.empty() || !s.sha256.empty() || s.gameDir[0] != '/'
                         : s.game.empty() || s.sha256.empty()) {
    return fail("new takes the game's archive (--game) and its SHA-256 (--sha256), or the "
                "folder of an unpacked game, from / (--game-dir)");
  }
  return s;
}

int newServer(const NewServer& s) {
  // The mask holds for the whole process and is inherited by the programs it starts.
  umask(077);
  const std::string& name = s.name;
  const std::string user = s.user.empty() ? name : s.user;
  Result<long> port = portFor(s);
  if (!port.ok()) {
    return sayFailed("new " + name + ": " + port.error());
  }
  Result<passwd> pw = systemUser(user);
  // The failed result becomes a Status here so that it is reported like any step; pw.value() is
  // read only after this has passed.
  if (!step(name, "the system user " + user, pw.ok() ? Status{} : Status(fail(pw.error())))) {
    return kCtlFailed;
  }
  const std::string opt = "/opt/" + name;
  // The || evaluates each step only when the one before it succeeded: the game needs the folder,
  // and setUpRest() needs the game's example settings and its program.
  if (!step(name, "the server's folder " + opt + ", for " + user + " alone (0700)",
            usersFolder(opt, pw.value())) ||
      !step(name,
            s.gameDir.empty() ? "the game from " + s.game + " (SHA-256 checked) unpacked by " + user
                              : "the game in " + s.gameDir + " copied by " + user,
            unpackNewGame(s, pw.value(), opt)) ||
      !setUpRest(s, pw.value(), port.value())) {
    return kCtlFailed;
  }
  printLine("new " + name + ": runs on port " + std::to_string(port.value()) +
            "; hostwrightctl status " + name + " shows it");
  return kCtlOk;
}

} // namespace hw
