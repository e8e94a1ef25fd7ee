/*
 * Obtains a game archive as an open descriptor, proves its SHA-256, and unpacks it under a server
 * user's rights. checkedGame copies a file or download into anonymous memory and hashes that copy,
 * while gameFromFolder packs an existing folder into a scratch file and checks no sum. Either
 * descriptor can go to unpackGame, which picks tar's compression flag from the leading bytes and
 * feeds the archive to tar on standard input. The descriptor's offset is shared with child
 * processes, so each reader depends on a rewind first.
 */
#include "ctl_game.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ctl_as_user.h"
#include "ctl_step.h"
#include "ctl_write.h"
#include "report.h"
#include "sha256.h"

namespace hw {
namespace {

// A game's archive is some hundreds of MiB; more than this is no game.
constexpr off_t kMaxGame = off_t{4} << 30;

// The game's archive, read by root into memory of the tool's own: from the
// file (never through a link, never blocking) or from the address by curl.
Result<OwnedFd> gameBytes(const std::string& game) {
  OwnedFd copy(memfd_create("game", MFD_CLOEXEC));
  if (copy.fd < 0) {
    return fail("memfd_create: " + reasonText(errno));
  }
  if (game.rfind("https://", 0) == 0) {
    // The =https rule also binds the redirects that --location follows, and --fail turns an HTTP
    // error page into a failed run rather than a body to be hashed.
    Invocation curl{"curl",
                    {"--proto", "=https", "--fail", "--silent", "--show-error", "--location",
                     "--max-filesize", std::to_string(kMaxGame), "--", game}};
    curl.output = copy.fd;
    if (Status got = ranWell(curl); !got.ok()) {
      return fail(got.error());
    }
    return copy;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and the fstat on the opened
  // descriptor describes the very file that is read below.
  const OwnedFd file(open(game.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (file.fd < 0 || fstat(file.fd, &st) != 0) {
    return fail(game + ": " + reasonText(errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxGame) {
    return fail(game + ": not a regular file of at most 4 GiB");
  }
  char buf[1 << 16];
  ssize_t n = 0;
  while ((n = read(file.fd, buf, sizeof buf)) > 0) {
    if (write(copy.fd, buf, static_cast<std::size_t>(n)) != n) {
      return fail("copy of " + game + ": " + reasonText(errno));
    }
  }
  if (n < 0) {
    return fail(game + ": " + reasonText(errno));
  }
  return copy;
}

// The sum of what fd holds, from its start; its first bytes in head.
Result<std::string> sumOf(int fd, std::string& head) {
  if (lseek(fd, 0, SEEK_SET) != 0) {
    return fail(reasonText(errno));
  }
  Sha256 sum;
  char buf[1 << 16];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    if (head.size() < 8) {
      head.append(buf, std::min<std::size_t>(8, static_cast<std::size_t>(n)));
    }
    sum.add(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  // The second rewind leaves the descriptor at the archive's start for whoever receives it.
  if (n < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    return fail(reasonText(errno));
  }
  return sum.hex();
}

} // namespace

Result<OwnedFd> checkedGame(const std::string& game, const std::string& sha256) {
  Result<OwnedFd> bytes = gameBytes(game);
  if (!bytes.ok()) {
    return fail(bytes.error());
  }
  std::string head;
  Result<std::string> sum = sumOf(bytes.value().fd, head);
  if (!sum.ok()) {
    return fail(game + ": " + sum.error());
  }
  // The sum is taken from the private copy, so a change to the source file after the copy cannot
  // alter what was checked. The comparison is textual, so an upper-case digest does not match.
  if (sum.value() != sha256) {
    return fail(game + " has the SHA-256 " + sum.value() + ", not " + sha256 +
                ": nothing unpacked");
  }
  return bytes;
}

Status unpackGame(const passwd& user, int game, const std::string& folder) {
  char head[8] = {};
  // pread leaves the offset alone, so the lseek is still needed: a descriptor from gameFromFolder
  // stands at its end, where the packing tar left it.
  const ssize_t n = pread(game, head, sizeof head, 0);
  if (n < 0 || lseek(game, 0, SEEK_SET) != 0) {
    return fail(reasonText(errno));
  }
  // Stripping one component turns factorio/bin/x64/factorio into bin/x64/factorio, and does the
  // same for ./bin/x64/factorio from a packed folder.
  std::vector<std::string> tar = {"tar",
                                  "-x",
                                  "-f",
                                  "-",
                                  "-C",
                                  folder,
                                  "--strip-components=1",
                                  "--no-same-owner",
                                  "--no-same-permissions"};
  if (const std::string flag = compressionFlag(std::string_view(head, static_cast<std::size_t>(n)));
      !flag.empty()) {
    // Index 2 lies between -x and -f; one place later would part -f from its operand.
    tar.insert(tar.begin() + 2, flag);
  }
  Invocation unpack = asUser(user, tar);
  unpack.input = game;
  return ranWell(unpack);
}

Result<OwnedFd> gameFromFolder(const std::string& path) {
  struct stat st {};
  if (path.empty() || path[0] != '/' || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(path + " is not a folder, named from /, that is no link");
  }
  if (!present(path + "/bin/x64/factorio")) {
    return fail(path + " holds no bin/x64/factorio");
  }
  Result<OwnedFd> scratch = scratchFile();
  if (!scratch.ok()) {
    return scratch;
  }
  // What the folder's links name is packed as links: the server's user
  // unpacks them, with its own rights alone.
  Invocation pack{"tar", {"-c", "-f", "-", "--one-file-system", "-C", path, "."}};
  pack.output = scratch.value().fd;
  if (Status packed = ranWell(pack); !packed.ok()) {
    return fail(packed.error());
  }
  return scratch;
}

std::string compressionFlag(std::string_view head) {
  // The first magic is split into two literals because 7 is a hex digit and would otherwise be
  // read as part of the \xfd escape.
  const struct {
    std::string_view magic;
    const char* flag;
  } kinds[] = {{"\xfd"
                "7zXZ",
                "-J"},
               {"\x1f\x8b", "-z"},
               {"BZh", "-j"},
               {"\x28\xb5\x2f\xfd", "--zstd"}};
  for (const auto& k : kinds) {
    // substr stops at the end of head, so a short or empty head simply matches nothing. A head of
    // 1f 8b 08 gives -z.
    if (head.substr(0, k.magic.size()) == k.magic) {
      return k.flag;
    }
  }
  return {};
}

} // namespace hw
