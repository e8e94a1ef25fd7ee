// What a verbose tar listing says of each member, read from GNU tar's
// "tar -tv --quoting-style=c" lines: its type and its name, never unpacked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hw {

struct Member {
  // The first letter of the mode: '-' a regular file, 'd' a folder, 'l' a
  // link, 'h' a hard link to an earlier member, others as tar shows them.
  char type = '?';
  // As stored, without a folder's trailing "/".
  std::string name;
};

// The members of a listing, one per line; a line whose name is not a whole
// C-quoted string is left out.
std::vector<Member> membersOf(std::string_view listing);

// A path as tar stores it: without leading "/", "./" and repeated "/", nor a
// trailing "/".
std::string memberName(std::string_view path);

} // namespace hw
