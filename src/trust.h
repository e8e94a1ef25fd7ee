// Who may change a file whose contents decide what the tool runs. Root reads
// config.yml only if no one but root can change it or put another file in
// its place: root owns it, no group but root's and no ACL entry may write
// it, and every folder and link on the way to it, from "/", is root's and
// writable by root alone (or sticky and root's, like /tmp). Any other user
// reads its own file or root's, one that others may not write.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "result.h"

namespace hw {

// What decides who may write an entry: its mode, owner and group, and
// whether its ACL grants write to anyone but its owner.
struct WriteFacts {
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
  bool aclWrites = false;
};

// Whether a POSIX ACL, as the kernel stores it (the attribute
// "system.posix_acl_access"), lets a named user or group other than root,
// or the owning group when it is not root's, write, as far as its mask
// allows. An ACL that cannot be read grants everything.
[[nodiscard]] bool aclLetsOthersWrite(std::string_view acl, unsigned group);

// Why a file is not to be trusted by caller, or nothing.
//   "owned by another user"       its owner is neither caller nor root
//   "writable by other users"     the others' write bit
// and for root alone:
//   "owned by another user"       any owner but root
//   "writable by another user through its ACL"
//   "writable by its group"       a group other than root's may write
[[nodiscard]] const char* untrustedFile(const WriteFacts& file, unsigned caller);

// Why a folder on root's way to its file lets another user change what the
// way leads to, or nothing: "owned by another user", or "writable by
// another user" (group, others or ACL), unless it is sticky and root's.
[[nodiscard]] const char* untrustedFolder(const WriteFacts& folder);

// The ACL attribute of what fd holds (any descriptor, O_PATH too): "" for
// none, "?" for one that cannot be read.
std::string aclOf(int fd);

// The facts of an entry from its stat and its ACL attribute, as the kernel
// reads them: with an ACL's mask, the mode's group bits are that mask, and
// the owning group writes only through its own entry, within the mask.
WriteFacts factsOf(const struct stat& st, std::string_view acl);

} // namespace hw
