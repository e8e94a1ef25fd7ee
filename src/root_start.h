// What root may start: the program that bash will run first in the server
// command line, found the way bash finds it, and the server's folder, each
// passing root's walk (every folder and link on the way root's, and no one
// else may write them). A program that the game's account could change or
// swap would run as root.
#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "result.h"

namespace hw {

// The first word of the server command line when it is a plain word that
// bash takes as it is (no blank, quote, expansion, glob, operator,
// assignment or comment in it): serverExec, or "--port" when it is empty.
// Nothing when bash would read shell syntax in it.
std::optional<std::string> plainProgram(const std::string& servExec);

// For root: nothing, or why the game may not be started:
//   serverExec "TEXT" holds shell syntax: root runs only a plain path
//   serverExec PATH: in /opt/x, writable by another user
//   serverFolder PATH: owned by another user
// A program name without "/" is looked up on PATH as the tool finds
// programs; one that is not found runs nothing.
Status rootMayStart(const GoConfig& con);

} // namespace hw
