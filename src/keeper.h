// The keeper: a process of the tool's own that runs a program (tar) and
// waits for it and for what it leaves behind (its compressor, which may
// still be writing when tar ends), then tells the tool how it all went.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "process.h"

namespace hw {

// Runs the program at path under a keeper, forked from the tool, and waits
// for both. The keeper adopts the program's orphans (a child subreaper
// whose only child is the program), so no other process is ever waited
// for, signalled or named; the tool adopts only what the keeper leaves should it die. What still
// runs a few seconds after the program ended (none once a SIGTERM came) gets SIGTERM, then SIGKILL,
// and is named in the outcome. The program never outlives the keeper (SIGKILL when it dies), and if
// the keeper dies before its report, what it had seen left running is ended by the tool, and so is
// all that the keeper and the program leave behind, which comes to the tool
// (a child subreaper too, whose only other child is none): the run ends
// only once the program and everything it started are gone (within a
// bound), so a lock that the tool holds is held until then.
[[nodiscard]] Outcome runKept(const std::string& path, const std::vector<char*>& argv, int output);

// When the process started, in clock ticks since the boot (the 22nd field
// of /proc/PID/stat, counted after the name, which may hold anything but
// ends at the last ")"); nothing when it is gone. With the process id, it
// names one process, never another that is given the same id later.
[[nodiscard]] std::optional<unsigned long long> startTime(pid_t pid);

// The keeper's report: records, each a tag, its text and a NUL, which no
// process name holds, so nothing in a name reads as a record. First, as
// they come, "S" PID ":" START for the program and each process left
// running (START is its start time in /proc/PID/stat, so that a process id
// used again is never taken for it); then "L" and the name of each that was
// left running; last "E" END ":" CODE ":" CORE ":" and the number of names,
// so that a report cut anywhere is no report.
std::string reportOf(const Outcome& out);
std::string strayOf(pid_t pid, unsigned long long start);
// The outcome that a whole report stands for; nothing for one cut short.
std::optional<Outcome> outcomeOf(const std::string& report, const std::string& path);
// The processes that a report names with "+", each with its start time.
std::vector<std::pair<pid_t, unsigned long long>> straysOf(const std::string& report);

} // namespace hw
