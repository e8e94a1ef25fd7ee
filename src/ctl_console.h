// Typing into a running server's console: a line, a save, a warning, each
// into the session of the server's own unit, as the unit's user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ctl_facts.h"
#include "result.h"

namespace hw {

// The words for screen's "stuff" that type line exactly, then Enter:
// screen reads "\", "^" and "$" in them (escapes, control keys and its
// environment), so each is escaped. Nothing when the line is empty or holds
// a control character: a newline would type a second command, an escape
// would act in the console.
std::optional<std::string> stuffText(std::string_view line);

// Types the line and Enter into window 0 of the session whose SCREEN is
// the running unit's main process, never another: as the unit's User=, in
// the unit's socket folder (/run/hostwright/NAME), through setsid and
// setpriv with a fresh environment, so nothing of root's reaches it. Fails
// for a server in the foreground (it has no session) or one that does not
// run.
Status typeLine(const ServerFacts& facts, std::string_view line);

// hostwrightctl console NAME LINE...: the words, joined by blanks, typed.
int console(const std::string& name, const std::string& line);

// hostwrightctl attach NAME: the admin's terminal on the running unit's
// session, as the unit's user in its socket folder, in a session of its
// own (so that it cannot push keystrokes into the terminal), through a
// terminal of script's, whose output reaches the terminal through the
// package's console-filter (nothing but what draws the screen). Ctrl-a d
// detaches. Takes the tool's place; returns only when it could not.
int attach(const std::string& name);

// hostwrightctl save NAME: types the game's save command and waits until
// the world file is written anew, within the bound, in seconds. With
// beforeBackup (the saves backup's first step) a server that does not run
// or does not answer in time is a warning, and the backup takes the world
// as it is.
int save(const std::string& name, bool beforeBackup, int within);

// The seconds a save may take before it is given up on.
constexpr int kSaveWithin = 60;

} // namespace hw
