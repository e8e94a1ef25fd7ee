/*
 * Turns an Invocation into a finished child process, and its Outcome into message text. runAndWait
 * resolves the program, turns away unusable words, builds the argument array, then either hands
 * over to runKept or spawns and reaps the child itself. outcomeText words the result, and
 * waitStatusText sends raw wait statuses through it.
 */
#include "run.h"

#include <algorithm>
#include <cerrno>

#include "keeper.h"
#include "launch.h"
#include "path_lookup.h"
#include "report.h"
#include "signal_names.h"
#include "signals.h"

namespace hw {
Outcome runAndWait(const Invocation& inv, Wait wait) {
  std::optional<std::string> path = lookPath(inv.program);
  if (!path) {
    return Outcome::notFound(inv.program);
  }
  // A word with a NUL byte would reach the program cut short: another command.
  auto hasNul = [](const std::string& w) { return w.find('\0') != std::string::npos; };
  if (hasNul(inv.program) || std::any_of(inv.args.begin(), inv.args.end(), hasNul)) {
    return Outcome::refused(*path, EINVAL);
  }

  // Borrows the strings of inv without copying them, so inv must stay unchanged until the run
  // ends. Two arguments take four slots: the program first, the null end mark last.
  std::vector<char*> argv;
  argv.reserve(inv.args.size() + 2);
  argv.push_back(const_cast<char*>(inv.program.c_str()));
  for (const std::string& arg : inv.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  flushOutput();
  if (wait == Wait::Descendants) {
    return runKept(*path, argv, inv.output);
  }
  // Made before the spawn, so that its signals are already blocked when the child starts; the mask
  // is put back only after spawnAndReap has returned.
  ChildWait signals;
  return spawnAndReap(*path, argv, {inv.output, false, -1, inv.input}, signals);
}

Status outcomeText(const Outcome& out) {
  switch (out.end) {
  case Outcome::End::Exited:
    if (out.code == 0) {
      return {};
    }
    return fail("exit status " + std::to_string(out.code));
  case Outcome::End::Signalled:
    return fail("signal: " + signalName(out.code) + (out.core ? " (core dumped)" : ""));
  case Outcome::End::NotFound:
    return fail("exec: \"" + out.program + "\": executable file not found in $PATH");
  case Outcome::End::Refused:
    return fail("fork/exec " + out.program + ": " + reasonText(out.code));
  case Outcome::End::WaitFailed:
    return fail("wait: " + reasonText(out.code));
  }
  return {};
}

Status waitStatusText(int status) { return outcomeText(waitStatusOutcome(status)); }

std::string wordsText(const Invocation& inv) {
  std::string text = "[" + inv.program;
  for (const std::string& arg : inv.args) {
    text += ' ';
    text += arg;
  }
  text += ']';
  return text;
}

} // namespace hw
