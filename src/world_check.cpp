#include "world_check.h"

#include <algorithm>
#include <optional>
#include <string>

#include "backup.h"
#include "root_start.h"

namespace hw {
namespace {

const Member* memberAt(const std::vector<Member>& members, const std::string& name) {
  auto it =
      std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
  return it == members.end() ? nullptr : &*it;
}

// Nothing when the folder is in the archive as a folder.
Status folderIn(const std::vector<Member>& members, const std::string& path) {
  const Member* m = memberAt(members, memberName(path));
  if (m == nullptr) {
    return fail(path + " is not in it");
  }
  if (m->type == 'l') {
    return fail(path + " is a link");
  }
  if (m->type != 'd') {
    return fail(path + " is not a folder");
  }
  return {};
}

// The path that bash reads from a value pasted into its command line, when
// it is one word: plain, or wholly in single quotes, or in double quotes
// with nothing that bash expands.
std::optional<std::string> shellWord(const std::string& text) {
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    const std::string inner = text.substr(1, text.size() - 2);
    return inner.find('\'') == std::string::npos ? std::optional(inner) : std::nullopt;
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    const std::string inner = text.substr(1, text.size() - 2);
    return inner.find_first_of("\"$`\\!") == std::string::npos ? std::optional(inner)
                                                               : std::nullopt;
  }
  return plainProgram(text) && !text.empty() ? std::optional(text) : std::nullopt;
}

} // namespace

std::optional<std::string> worldPath(const GoConfig& con) {
  return shellWord(con.Config.WorldFile);
}

Status holdsWorld(const std::vector<Member>& members, const GoConfig& con, ArchiveKind kind) {
  const std::string saves = saveDir(con);
  if (kind == ArchiveKind::Full) {
    if (Status top = folderIn(members, con.Config.ServDir); !top.ok()) {
      return top;
    }
  }
  if (Status folder = folderIn(members, saves); !folder.ok()) {
    return folder;
  }
  const std::optional<std::string> word = shellWord(con.Config.WorldFile);
  if (!word) {
    return fail("worldFile " + con.Config.WorldFile + " is not one path that can be read");
  }
  const std::string& world = *word;
  const std::string name = memberName(world);
  if (name.rfind(memberName(saves) + "/", 0) != 0) {
    return fail("the world " + world + " is not in " + saves);
  }
  const Member* m = memberAt(members, name);
  if (m == nullptr) {
    return fail("the world " + world + " is not in it");
  }
  if (m->type == 'l') {
    return fail("the world " + world + " is a link");
  }
  // A hard link's data is in the member it names, earlier in the archive.
  if (m->type != '-' && m->type != 'h') {
    return fail("the world " + world + " is not a regular file");
  }
  return {};
}

} // namespace hw
