#include "trust.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/xattr.h>

namespace hw {
namespace {

// The kernel's ACL layout: a 4-byte version (2), then 8-byte entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr unsigned kTagUserObj = 0x01, kTagUser = 0x02, kTagGroupObj = 0x04, kTagGroup = 0x08,
                   kTagMask = 0x10, kTagOther = 0x20;
constexpr unsigned kPermWrite = 0x02;
constexpr const char* kAclName = "system.posix_acl_access";

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

bool hasMask(std::string_view acl) {
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || littleEndian(acl, 0, 4) != kAclVersion) {
    return false;
  }
  for (std::size_t at = 4; at < acl.size(); at += 8) {
    if (littleEndian(acl, at, 2) == kTagMask) {
      return true;
    }
  }
  return false;
}

} // namespace

bool aclLetsOthersWrite(std::string_view acl, unsigned group) {
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || littleEndian(acl, 0, 4) != kAclVersion) {
    return true;
  }
  bool masked = false;
  for (std::size_t at = 4; at < acl.size(); at += 8) {
    if (littleEndian(acl, at, 2) == kTagMask) {
      masked = (littleEndian(acl, at + 2, 2) & kPermWrite) == 0;
    }
  }
  for (std::size_t at = 4; at < acl.size(); at += 8) {
    const unsigned tag = littleEndian(acl, at, 2);
    const bool writes = (littleEndian(acl, at + 2, 2) & kPermWrite) != 0;
    const std::uint32_t id = littleEndian(acl, at + 4, 4);
    switch (tag) {
    case kTagUserObj:
    case kTagMask:
      break;
    case kTagUser:
    case kTagGroup:
      if (writes && !masked && id != 0) {
        return true;
      }
      break;
    case kTagGroupObj:
      if (writes && !masked && group != 0) {
        return true;
      }
      break;
    case kTagOther:
      if (writes) {
        return true;
      }
      break;
    default:
      return true;
    }
  }
  return false;
}

const char* untrustedFile(const WriteFacts& file, unsigned caller) {
  if ((file.mode & S_IWOTH) != 0) {
    return "writable by other users";
  }
  if (file.owner != caller && file.owner != 0) {
    return "owned by another user";
  }
  if (caller != 0) {
    return nullptr;
  }
  // With an ACL the mode's group bits are its mask: the ACL says who writes.
  if (file.aclWrites) {
    return "writable by another user through its ACL";
  }
  if ((file.mode & S_IWGRP) != 0 && file.group != 0) {
    return "writable by its group";
  }
  return nullptr;
}

const char* untrustedFolder(const WriteFacts& folder) {
  if (folder.owner != 0) {
    return "owned by another user";
  }
  // Only its owner may remove or rename the entries of a sticky folder,
  // and every entry on the way is checked to be root's.
  if ((folder.mode & S_ISVTX) != 0) {
    return nullptr;
  }
  const bool groupWrites = (folder.mode & S_IWGRP) != 0 && folder.group != 0;
  if ((folder.mode & S_IWOTH) != 0 || groupWrites || folder.aclWrites) {
    return "writable by another user";
  }
  return nullptr;
}

std::string aclOf(int fd) {
  char buf[4096];
  ssize_t n = fgetxattr(fd, kAclName, buf, sizeof buf);
  if (n < 0 && errno == EBADF) {
    // A descriptor that holds a path alone (O_PATH) is read through /proc.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    n = getxattr(path.c_str(), kAclName, buf, sizeof buf);
  }
  if (n >= 0) {
    return std::string(buf, static_cast<std::size_t>(n));
  }
  return errno == ENODATA || errno == ENOTSUP ? "" : "?";
}

WriteFacts factsOf(const struct stat& st, std::string_view acl) {
  WriteFacts facts{static_cast<unsigned>(st.st_mode), st.st_uid, st.st_gid,
                   !acl.empty() && aclLetsOthersWrite(acl, st.st_gid)};
  // With a mask the mode's group bits are the mask, not the group's rights:
  // the owning group's own entry, within the mask, is in aclWrites.
  if (hasMask(acl)) {
    facts.mode &= ~static_cast<unsigned>(S_IWGRP);
  }
  return facts;
}

} // namespace hw
