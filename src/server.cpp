#include "server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"
#include "root_start.h"
#include "server_name.h"

namespace hw {

std::string serverCommandLine(const GoConfig& con) {
  const auto& c = con.Config;
  return c.ServExec + " --port " + std::to_string(c.ServPort) + " --server-settings " + c.ServCfg +
         " --start-server " + c.WorldFile;
}

Invocation startScreenCmd(const GoConfig& con) {
  // bash takes "; exec sh" as its $0 and does not run it, so the session
  // ends when the server does.
  return {"screen",
          {"-dmS", con.Config.ScreenName, "bash", "-c", serverCommandLine(con), "; exec sh"}};
}

Invocation startSrvCmd(const GoConfig& con) { return {"bash", {"-c", serverCommandLine(con)}}; }

Invocation quitServerCmd(const GoConfig& con) {
  return {"screen", {"-S", con.Config.ScreenName, "-p", "0", "-X", "stuff", "/quit\n"}};
}

std::optional<std::string> foreignFile(const GoConfig& con, unsigned caller) {
  if (caller != 0) {
    return std::nullopt;
  }
  for (const std::string* path : {&con.Config.ServDir, &con.Config.ServExec}) {
    struct stat st {};
    // The link itself, and what it leads to.
    for (int (*look)(const char*, struct stat*) : {lstat, stat}) {
      if (!path->empty() && look(path->c_str(), &st) == 0 && st.st_uid != 0) {
        const passwd* user = getpwuid(st.st_uid);
        const std::string name = user != nullptr ? user->pw_name : std::to_string(st.st_uid);
        std::string why = *path;
        why += " belongs to " + name;
        if (std::optional<std::string> unit = unitStart(con.Config.UseScreen)) {
          // Its unit runs it in its sandbox; a second copy by hand would
          // run beside it, on the same world.
          why += "; start it with its unit: " + *unit;
        } else {
          why += "; start it as that user: setsid -w runuser -u " + name;
          why += " -- hostwright start";
        }
        return why;
      }
    }
  }
  return std::nullopt;
}

namespace {

void start(const GoConfig& con) {
  const auto& c = con.Config;
  // Root never runs the game: a file that its account may change would
  // run as root, and leave the world root's.
  if (std::optional<std::string> why = foreignFile(con, geteuid())) {
    fatal("Failed to start server: ", *why);
  }
  if (geteuid() == 0) {
    if (Status may = rootMayStart(con); !may.ok()) {
      fatal("Failed to start server: ", may.error());
    }
  }
  if (!c.UseScreen) {
    // The tool stays in the foreground for the server's whole life.
    if (Status s = outcomeText(runAndWait(startSrvCmd(con))); !s.ok()) {
      fatal("Failed to start server: ", s.error());
    }
    return;
  }
  printLine("Starting factorio server in screen session");
  if (Status s = outcomeText(runAndWait(startScreenCmd(con))); !s.ok()) {
    fatal("Failed to start server: ", s.error());
  }
  print("Started server on port " + std::to_string(c.ServPort) + ", in screen named " +
        c.ScreenName + "\n");
}

void stop(const GoConfig& con) {
  Invocation quit = quitServerCmd(con);
  if (Status s = outcomeText(runAndWait(quit)); !s.ok()) {
    fatal("Command failed: " + wordsText(quit) + ", Error: ", s.error());
  }
  print("Server in screen " + con.Config.ScreenName + " stopped\n");
  printLine("Waiting for server to shutdown\r");
}

} // namespace

void startStopServer(std::string_view cmd, const GoConfig& con) {
  if (cmd == "start") {
    start(con);
  } else if (cmd == "stop") {
    stop(con);
  }
}

} // namespace hw
