// Starting the server through screen or bash, and stopping it through screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "run.h"

namespace hw {

// The server's shell command line, the values pasted in as they are:
// "EXEC --port PORT --server-settings SETTINGS --start-server WORLD".
std::string serverCommandLine(const GoConfig& con);

// screen -dmS NAME bash -c LINE "; exec sh"
Invocation startScreenCmd(const GoConfig& con);

// bash -c LINE
Invocation startSrvCmd(const GoConfig& con);

// screen -S NAME -p 0 -X stuff "/quit\n"
Invocation quitServerCmd(const GoConfig& con);

// For root (caller 0), why the server is not to be started: its folder
// or executable, or a link at either, belongs to another user, whose game
// it is ("PATH belongs to USER; start it as that user: ..."). Nothing for
// any other caller.
std::optional<std::string> foreignFile(const GoConfig& con, unsigned caller);

// "start" starts the server, in a detached screen session or in the
// foreground; "stop" types /quit into the session; any other word does
// nothing. Every failure is fatal, and so is a start as root that
// foreignFile or rootMayStart refuses.
void startStopServer(std::string_view cmd, const GoConfig& con);

} // namespace hw
