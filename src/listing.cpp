/*
 * Cuts the listing into lines, finds the first quoted string on each, undoes its escapes and
 * normalises the path; the line's first byte becomes the type. A line without a complete string
 * adds no member, so the result can be shorter than the listing.
 */
#include "listing.h"

#include <optional>

namespace hw {
namespace {

// The C-quoted string that begins at text[at] ('"'), unescaped; nothing when
// it does not end on the line.
std::optional<std::string> unquoted(std::string_view text, std::size_t at) {
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) {
      return std::nullopt;
    }
    const char e = text[i];
    if (e >= '0' && e <= '7') {
      int value = 0;
      // At most three octal digits make one byte: \303 gives 3*64 + 0*8 + 3 = 195, and a fourth
      // digit is ordinary text.
      for (int n = 0; n < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n, ++i) {
        value = value * 8 + (text[i] - '0');
      }
      // The digit loop stops one past the last digit and the outer loop steps again, so without
      // this the next character would be skipped.
      --i;
      out += static_cast<char>(value);
      continue;
    }
    switch (e) {
    case 'n':
      out += '\n';
      break;
    case 't':
      out += '\t';
      break;
    case 'r':
      out += '\r';
      break;
    case 'a':
      out += '\a';
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'v':
      out += '\v';
      break;
    default:
      out += e;
      break; // \\ \" \? and the like
    }
  }
  return std::nullopt;
}

} // namespace

std::vector<Member> membersOf(std::string_view listing) {
  std::vector<Member> members;
  while (!listing.empty()) {
    std::size_t end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    // A last line without a newline takes all that is left; npos + 1 would wrap to 0 and the loop
    // would never end.
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    // The user and group names before it hold no quote.
    const std::size_t quote = line.find('"');
    if (line.empty() || quote == std::string_view::npos) {
      continue;
    }
    if (std::optional<std::string> name = unquoted(line, quote)) {
      members.push_back({line[0], memberName(*name)});
    }
  }
  return members;
}

std::string memberName(std::string_view path) {
  std::string out;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) {
      slash = path.size();
    }
    const std::string_view part = path.substr(at, slash - at);
    // "./a//b/" becomes "a/b" and "./" becomes empty, but ".." is kept.
    if (!part.empty() && part != ".") {
      if (!out.empty()) {
        out += '/';
      }
      out += part;
    }
    at = slash + 1;
  }
  return out;
}

} // namespace hw
