/*
 * Writes a byte string as a quoted JSON string, passing valid UTF-8 through and replacing each
 * stray byte. appendJson walks the input once and asks sequenceAt about bytes from 0x80 up.
 */
#include "ctl_json.h"

#include <cstdio>

namespace hw {
namespace {

// The length of the valid UTF-8 sequence at s[at], or 0.
std::size_t sequenceAt(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t n = 0;
  unsigned min = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (at + n > s.size()) {
    return 0;
  }
  // The mask keeps the lead byte's payload bits: for e2 82 ac it leaves 2, and the loop makes
  // 0x82, then 0x20ac.
  unsigned code = lead & (0x7fU >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xc0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (b & 0x3fU);
  }
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  // The minimum refuses overlong forms: e0 80 af decodes to 0x2f, below 0x800.
  return code >= min && code <= 0x10ffff && !surrogate ? n : 0;
}

} // namespace

void appendJson(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t at = 0; at < s.size();) {
    const auto u = static_cast<unsigned char>(s[at]);
    if (u >= 0x80) {
      const std::size_t n = sequenceAt(s, at);
      out += n == 0 ? std::string_view("\\ufffd") : s.substr(at, n);
      // Advancing one byte after a bad lead means a quote following a cut-off sequence is still
      // seen and escaped.
      at += n == 0 ? 1 : n;
      continue;
    }
    if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u == '\n') {
      out += "\\n";
    } else if (u == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", u);
      out += hex;
    } else {
      out += static_cast<char>(u);
    }
    ++at;
  }
  out += '"';
}

} // namespace hw
