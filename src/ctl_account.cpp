/*
 * Makes a server's account and folder when they are missing, and otherwise judges what is there
 * without altering it. Both functions end in the same state whether they made or found it, so a
 * set-up can be run again after a failure.
 */
#include "ctl_account.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "ctl_step.h"
#include "ctl_write.h"
#include "report.h"

namespace hw {

// adduser refuses a name it cannot take; the uid is judged after.
Result<passwd> systemUser(const std::string& user) {
  if (getpwnam(user.c_str()) == nullptr) {
    if (Status made = ranWell({"adduser",
                               {"--quiet", "--system", "--group", "--home", "/nonexistent",
                                "--no-create-home", "--", user}});
        !made.ok()) {
      return fail(made.error());
    }
  }
  // Looked up again, as adduser may just have made it. The uid is then judged for found and new
  // accounts alike: 998 passes, 0 and 1000 do not.
  const passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) {
    return fail("no user " + user);
  }
  if (pw->pw_uid == 0 || pw->pw_uid >= 1000) {
    return fail(user + " is not a system user of its own (uid " + std::to_string(pw->pw_uid) +
                "): a server's account is the game's, which is hostile");
  }
  // Copies the struct only: its strings still lie in getpwnam's own storage, so pw_name has to be
  // used before the next lookup.
  return *pw;
}

Status usersFolder(const std::string& folder, const passwd& user) {
  if (Status opt = rootsFolder("/opt", 0755); !opt.ok()) {
    return opt;
  }
  // Making it first and judging the failure after leaves no gap between a test and the making.
  if (mkdir(folder.c_str(), 0700) == 0) {
    if (chown(folder.c_str(), user.pw_uid, user.pw_gid) != 0) {
      return fail("chown " + folder + ": " + reasonText(errno));
    }
    return {};
  }
  struct stat st {};
  // errno is read before lstat can change it. lstat does not follow a link, so a link to a folder
  // is refused too.
  if (errno != EEXIST || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != user.pw_uid) {
    return fail(folder + " is there, and is not a folder of " + std::string(user.pw_name));
  }
  return {};
}

} // namespace hw
