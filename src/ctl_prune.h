// hostwrightctl prune: a server's backup folder kept to its newest
// archives, however old, so that failed backups never cost the last good one.
#pragma once

#include <string>
#include <vector>

namespace hw {

// What the prune keeps of each kind, and of the folders that restores set
// aside.
constexpr std::size_t kKeepSaves = 14;
constexpr std::size_t kKeepFull = 8;
constexpr std::size_t kKeepSetAside = 2;

// Of names ordered oldest first, those beyond the newest keep: the ones
// that go.
std::vector<std::string> beyondNewest(std::vector<std::string> oldestFirst, std::size_t keep);

// Removes from the server's backupDir (held as root's backups hold it)
// every saves archive but the newest 14, every full one but the newest 8,
// and every folder that a restore set aside (NAME.before-restore.STAMP)
// but the newest two. Each removal is said.
int prune(const std::string& name);

} // namespace hw
