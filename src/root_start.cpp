#include "root_start.h"

#include <algorithm>

#include "path_lookup.h"
#include "report.h"
#include "run.h"
#include "way.h"

namespace hw {
namespace {

// The bytes that bash never reads as syntax in a word at any place.
bool plainByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
  case '/':
  case '.':
  case '_':
  case '-':
  case '+':
  case ',':
  case ':':
  case '@':
  case '%':
    return true;
  default:
    return false;
  }
}

} // namespace

std::optional<std::string> plainProgram(const std::string& servExec) {
  // An empty executable leaves the line's first word "--port".
  const std::string word = servExec.empty() ? "--port" : servExec;
  if (!std::all_of(word.begin(), word.end(), plainByte)) {
    return std::nullopt;
  }
  return word;
}

Status rootMayStart(const GoConfig& con) {
  const auto& c = con.Config;
  const std::optional<std::string> program = plainProgram(c.ServExec);
  if (!program) {
    std::string why = "serverExec ";
    appendQuoted(why, c.ServExec);
    return fail(why + " holds shell syntax: root runs only a plain path");
  }
  // bash finds a name without "/" on PATH.
  if (std::optional<std::string> path = lookPath(*program)) {
    if (Status trusted = trustedPath(*path, false); !trusted.ok()) {
      return fail("serverExec " + *path + ": " + trusted.error());
    }
  }
  if (!c.ServDir.empty()) {
    if (Status trusted = trustedPath(c.ServDir, true); !trusted.ok()) {
      return fail("serverFolder " + c.ServDir + ": " + trusted.error());
    }
  }
  return {};
}

} // namespace hw
