#include "root_start.h"

#include <algorithm>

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

// The text as a C string would show it, for the message.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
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
    return fail("serverExec " + quoted(c.ServExec) +
                " holds shell syntax: root runs only a plain path");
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
