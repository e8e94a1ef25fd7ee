#include "trust.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <sys/xattr.h>
#include <unistd.h>

#include "report.h"

namespace hw {
namespace {

// The kernel's ACL layout: a 4-byte version (2), then 8-byte entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr unsigned kTagUserObj = 0x01, kTagUser = 0x02, kTagGroupObj = 0x04, kTagGroup = 0x08,
                   kTagMask = 0x10, kTagOther = 0x20;
constexpr unsigned kPermWrite = 0x02;
constexpr const char* kAclName = "system.posix_acl_access";
// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// The ACL's attribute, "" when there is none (or the file system has none).
// One that cannot be read reads as "?", which grants everything.
std::string aclOf(int fd, const std::string& path) {
  char buf[4096];
  const ssize_t n = fd >= 0 ? fgetxattr(fd, kAclName, buf, sizeof buf)
                            : lgetxattr(path.c_str(), kAclName, buf, sizeof buf);
  if (n >= 0) {
    return std::string(buf, static_cast<std::size_t>(n));
  }
  return errno == ENODATA || errno == ENOTSUP ? "" : "?";
}

WriteFacts factsOf(const struct stat& st, int fd, const std::string& path) {
  const std::string acl = S_ISLNK(st.st_mode) ? "" : aclOf(fd, path);
  return {static_cast<unsigned>(st.st_mode), st.st_uid, st.st_gid,
          !acl.empty() && aclLetsOthersWrite(acl, st.st_gid)};
}

std::string parentOf(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Appends the components of a path to the front of todo, in order.
void pushFront(std::deque<std::string>& todo, const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      slash = path.size();
    }
    if (slash > start) {
      parts.push_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

// The components of the path from "/": a relative one's after the working
// folder's.
Status wayOf(const std::string& path, std::deque<std::string>& todo) {
  pushFront(todo, path);
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') {
      return fail(reasonText(errno != 0 ? errno : ENOENT));
    }
    pushFront(todo, cwd);
  }
  return {};
}

// Walks path as the kernel resolves it, for root: every folder entered
// and every link followed must be root's alone. The entry it ends at is
// stored in last.
Status checkWay(const std::string& path, struct stat& last) {
  std::deque<std::string> todo;
  std::string at = "/";
  if (Status way = wayOf(path, todo); !way.ok()) {
    return way;
  }
  if (lstat("/", &last) != 0) {
    return fail(reasonText(errno));
  }
  if (const char* why = untrustedFolder(factsOf(last, -1, "/"))) {
    return fail(std::string("in /, ") + why);
  }
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.pop_front();
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      at = parentOf(at);
      continue;
    }
    const std::string next = joinPath(at, name);
    if (lstat(next.c_str(), &last) != 0) {
      return fail(reasonText(errno));
    }
    if (S_ISLNK(last.st_mode)) {
      if (last.st_uid != 0) {
        return fail("through " + next + ", a link owned by another user");
      }
      char target[PATH_MAX];
      const ssize_t n = readlink(next.c_str(), target, sizeof target);
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof target || ++links > kMaxLinks) {
        return fail(reasonText(n < 0 ? errno : ELOOP));
      }
      const std::string to(target, static_cast<std::size_t>(n));
      if (!to.empty() && to[0] == '/') {
        at.assign(1, '/'); // not = "/", on which g++ 12 warns falsely
      }
      pushFront(todo, to);
      continue;
    }
    if (todo.empty()) {
      return {};
    }
    if (!S_ISDIR(last.st_mode)) {
      return fail(reasonText(ENOTDIR));
    }
    if (const char* why = untrustedFolder(factsOf(last, -1, next))) {
      return fail("in " + next + ", " + why);
    }
    at = next;
  }
  // The path ended in a folder: "/" alone, or one ending in "..".
  return fail(reasonText(EISDIR));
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

Status trustedFile(const std::string& path, int fd, const struct stat& st) {
  const unsigned caller = geteuid();
  if (const char* why = untrustedFile(factsOf(st, fd, path), caller)) {
    return fail(why);
  }
  if (caller != 0) {
    return {};
  }
  struct stat found {};
  if (Status way = checkWay(path, found); !way.ok()) {
    return way;
  }
  if (found.st_dev != st.st_dev || found.st_ino != st.st_ino) {
    return fail("replaced while it was read");
  }
  return {};
}

} // namespace hw
