/*
 * Builds the command line that gives up root step by step, setsid for the session, setpriv for the
 * identity and env for the folder, and leaves running it to the caller.
 */
#include "ctl_as_user.h"

namespace hw {

Invocation asUser(const passwd& user, const std::vector<std::string>& words,
                  const std::string& folder) {
  Invocation inv{"setsid",
                 {"-w", "setpriv", "--reuid=" + std::to_string(user.pw_uid),
                  "--regid=" + std::to_string(user.pw_gid), "--init-groups", "--reset-env", "--",
                  "env", "--chdir=" + folder}};
  // The words follow env directly, so leading ones of the form NAME=VALUE, such as SCREENDIR=...,
  // become the program's environment.
  inv.args.insert(inv.args.end(), words.begin(), words.end());
  return inv;
}

} // namespace hw
