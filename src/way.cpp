#include "way.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file.h"
#include "report.h"
#include "trust.h"

namespace hw {
namespace {

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Puts the components of a path at the front of todo, in order.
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

// A folder of the way, held open, and its path for messages.
struct Step {
  OwnedFd fd;
  // cppcheck-suppress unusedStructMember
  std::string path;
};

// Where a walk ended: the folder that holds the last name, the name, and
// what stands there (not followed), unless nothing does.
struct WayEnd {
  std::vector<Step> way; // from "/"; the last one holds the name
  std::string name;
  struct stat st {};
  bool missing = false;
  bool atFolder = false; // it ended in the last folder of the way itself
  // The first folder or link on the way that another user can change.
  std::optional<std::string> problem;

  int folder() const { return way.back().fd.fd; }
  void note(std::string why) {
    if (!problem) {
      problem = std::move(why);
    }
  }
};

// Opens the folder name in at, never through a link: readable when root
// may read it, else by its path alone.
int openFolder(int at, const std::string& name) {
  const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) {
    return fd;
  }
  return openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Enters the folder name of the last step, judging it.
Status enter(WayEnd& end, const std::string& name, const struct stat& seen) {
  OwnedFd fd(openFolder(end.folder(), name));
  struct stat st {};
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) {
    return fail(reasonText(errno));
  }
  const std::string path = joinPath(end.way.back().path, name);
  if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
    end.note("in " + path + ", replaced while it was read");
  } else if (const char* why = untrustedFolder(factsOf(st, aclOf(fd.fd)))) {
    end.note("in " + path + ", " + why);
  }
  end.way.push_back({std::move(fd), path});
  return {};
}

// Follows the link name of the last step: its target's components go first.
Status follow(WayEnd& end, const std::string& name, const struct stat& st,
              std::deque<std::string>& todo, int& links) {
  if (st.st_uid != 0) {
    end.note("through " + joinPath(end.way.back().path, name) + ", a link owned by another user");
  }
  char target[PATH_MAX];
  const ssize_t n = readlinkat(end.folder(), name.c_str(), target, sizeof target);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target || ++links > kMaxLinks) {
    return fail(reasonText(n < 0 ? errno : ELOOP));
  }
  const std::string to(target, static_cast<std::size_t>(n));
  if (!to.empty() && to[0] == '/') {
    while (end.way.size() > 1) {
      end.way.pop_back();
    }
  }
  pushFront(todo, to);
  return {};
}

// Walks path as the kernel resolves it, from "/" (a relative one from the
// working folder's path), noting the first folder or link on the way that
// another user can change; ends at the last name, which is not opened.
Status walk(const std::string& path, WayEnd& end) {
  std::deque<std::string> todo;
  pushFront(todo, path);
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') {
      return fail(reasonText(errno != 0 ? errno : ENOENT));
    }
    pushFront(todo, cwd);
  }
  OwnedFd root(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (root.fd < 0 || fstat(root.fd, &st) != 0) {
    return fail(reasonText(errno));
  }
  if (const char* why = untrustedFolder(factsOf(st, aclOf(root.fd)))) {
    end.note(std::string("in /, ") + why);
  }
  end.way.push_back({std::move(root), "/"});
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.front();
    todo.pop_front();
    if (name == "." || name == "..") {
      if (name == ".." && end.way.size() > 1) {
        end.way.pop_back();
      }
      continue;
    }
    if (fstatat(end.folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return fail(reasonText(errno));
      }
      end.name = name;
      end.missing = true;
      return {};
    }
    Status step = S_ISLNK(st.st_mode)   ? follow(end, name, st, todo, links)
                  : todo.empty()        ? Status()
                  : S_ISDIR(st.st_mode) ? enter(end, name, st)
                                        : Status(fail(reasonText(ENOTDIR)));
    if (!step.ok()) {
      return step;
    }
    if (todo.empty() && !S_ISLNK(st.st_mode)) {
      end.name = name;
      end.st = st;
      return {};
    }
  }
  // The path ended in a folder: "/" alone, or one ending in "..".
  end.atFolder = true;
  return {};
}

// What the walk ended at, held by path alone: nothing is opened, a device
// neither. Its facts, ACL and all, are judged on what is held.
Result<OwnedFd> holdEnd(const WayEnd& end, WriteFacts& facts) {
  OwnedFd fd(openat(end.folder(), end.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) {
    return fail(reasonText(errno));
  }
  if (st.st_dev != end.st.st_dev || st.st_ino != end.st.st_ino) {
    return fail("replaced while it was read");
  }
  facts = factsOf(st, aclOf(fd.fd));
  return fd;
}

// Opens the regular file that the walk ended at, once it and the way are
// judged; a folder or device is never opened.
Result<OwnedFd> openJudged(const WayEnd& end) {
  if (end.atFolder) {
    return fail(reasonText(EISDIR));
  }
  if (end.missing) {
    return fail(reasonText(ENOENT));
  }
  if (S_ISDIR(end.st.st_mode)) {
    return fail(reasonText(EISDIR));
  }
  if (!S_ISREG(end.st.st_mode)) {
    return fail("not a regular file");
  }
  WriteFacts facts;
  Result<OwnedFd> held = holdEnd(end, facts);
  if (!held.ok()) {
    return held;
  }
  if (const char* why = untrustedFile(facts, 0)) {
    return fail(why);
  }
  if (end.problem) {
    return fail(*end.problem);
  }
  // Root's folders alone lead here: the name still holds what was judged.
  OwnedFd fd(openat(end.folder(), end.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) {
    return fail(reasonText(errno));
  }
  if (st.st_dev != end.st.st_dev || st.st_ino != end.st.st_ino) {
    return fail("replaced while it was read");
  }
  return fd;
}

} // namespace

Result<std::string> readTrusted(const std::string& path, std::size_t limit) {
  const unsigned caller = geteuid();
  if (caller != 0) {
    return readFile(path, limit, [caller](int fd, const struct stat& st) -> Status {
      if (const char* why = untrustedFile(factsOf(st, aclOf(fd)), caller)) {
        return fail(why);
      }
      return {};
    });
  }
  WayEnd end;
  if (Status way = walk(path, end); !way.ok()) {
    return fail("open " + path + ": " + way.error());
  }
  Result<OwnedFd> file = openJudged(end);
  if (!file.ok()) {
    return fail("open " + path + ": " + file.error());
  }
  return readOpened(path, file.value().fd, limit);
}

Status trustedPath(const std::string& path, bool folder) {
  WayEnd end;
  if (Status way = walk(path, end); !way.ok()) {
    return way;
  }
  if (end.problem) {
    return fail(*end.problem);
  }
  if (end.missing || (end.atFolder && folder)) {
    return {};
  }
  if (end.atFolder) {
    return fail(reasonText(EISDIR));
  }
  WriteFacts facts;
  if (Result<OwnedFd> held = holdEnd(end, facts); !held.ok()) {
    return fail(held.error());
  }
  const char* why =
      folder && S_ISDIR(end.st.st_mode) ? untrustedFolder(facts) : untrustedFile(facts, 0);
  return why != nullptr ? Status(fail(why)) : Status();
}

Result<OwnedFd> openTrustedFolder(const std::string& path) {
  WayEnd end;
  if (Status way = walk(path, end); !way.ok()) {
    return fail(way.error());
  }
  if (end.missing) {
    return fail(reasonText(ENOENT));
  }
  if (!end.atFolder) {
    if (!S_ISDIR(end.st.st_mode)) {
      return fail(reasonText(ENOTDIR));
    }
    if (Status entered = enter(end, end.name, end.st); !entered.ok()) {
      return fail(entered.error());
    }
  }
  if (end.problem) {
    return fail(*end.problem);
  }
  return std::move(end.way.back().fd);
}

} // namespace hw
