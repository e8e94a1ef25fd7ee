// hostwrightctl new: a server set up from nothing, as the guide's steps do
// it, and the game's archive checked before any of it is unpacked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace hw {

struct NewServer {
  std::string name;
  std::string user; // the name's own when empty
  long port = 0;    // the first port from 34197 that no server uses, when 0
  std::string game; // a file, or an https:// address
  std::string sha256;
  std::string gameDir; // an unpacked game, in place of game and sha256
};

// The words of "new": NAME [--port N] [--user USER] --game ARCHIVE|URL
// --sha256 HEX (or --game-dir DIR), in any order after NAME; or why not.
Result<NewServer> newWords(const std::vector<std::string>& words);

// A SHA-256 as the words give it: 64 hex digits, in lower case; nothing
// for anything else.
std::optional<std::string> sha256Word(const std::string& word);

// Sets up the server: its system user (made when missing), its folder
// (/opt/NAME, the user's, mode 0700), the game unpacked there by the user
// from root's copy of the archive once its SHA-256 matched, the settings
// from the game's example and a new world made by the game, as the user
// with umask 077, config.yml in /etc/hostwright/NAME (root:USER 0640),
// the backup folder (/var/backups/NAME, root's, 0700), the unit's drop-ins
// (its user and its port), and the unit and its timers enabled and
// started. Each step is said; one that was done already is kept.
int newServer(const NewServer& server);

} // namespace hw
