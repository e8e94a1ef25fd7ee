// The settings record and the YAML file "config.yml" that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace hw {

struct GoConfig {
  // The settings under the file's top-level key "server".
  struct Settings {
    std::string ServDir;       // "serverFolder"
    std::int64_t ServPort = 0; // "port"
    std::string WorldFile;     // "worldFile"
    std::string ServCfg;       // "serverSettings"
    std::string ServExec;      // "serverExec"
    std::string BackupDir;     // "backupDir"
    bool UseScreen = false;    // "screen"
    std::string ScreenName;    // "screenName"
  };
  Settings Config;
};

// The largest config.yml that is read, 2 MiB: thousands of times a real one,
// and a bound on the time and memory that any file can cost.
constexpr std::size_t kMaxConfigBytes = 2 << 20;

// Decodes YAML bytes into a fresh, all-empty record. Unknown keys are
// ignored; every value that does not fit and every repeated key is collected
// before the decode fails with "yaml: unmarshal errors:\n  ..." . Syntax errors
// read "yaml: line N: PROBLEM"; budget bounds what tags and aliases may
// stand for (see buildTree), 8 MiB unless given.
Result<GoConfig> decodeCfg(std::string_view bytes);
Result<GoConfig> decodeCfg(std::string_view bytes, std::uint64_t budget);

// Reads and decodes the file at factCfg; a failure is fatal, and so is a
// file that other users may write ("open PATH: writable by other users") or
// that is owned by neither the caller nor root ("open PATH: owned by another
// user").
[[nodiscard]] GoConfig readCfg(const std::string& factCfg);

} // namespace hw
