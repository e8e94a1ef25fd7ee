// How hostwrightctl's commands take their steps: each said as it is done,
// a failure said with what it left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process.h"
#include "result.h"

namespace hw {

// Prints "PREFIX: WHAT" once done holds nothing; else says "PREFIX: WHAT:
// WHY" and what follows (what the failure left) as a failure. Whether it
// was done.
bool said(const std::string& prefix, const std::string& what, const Status& done,
          std::string_view left = {});

// Runs the invocation; nothing, or "[PROGRAM WORDS]: WHY".
Status ranWell(const Invocation& inv);

// Whether anything stands at the path, a link not followed.
bool present(const std::string& path);

// Runs the words in the tool's place (a terminal's program: the log,
// an attached console), their signals their own. Returns only when the
// program could not be run, with why.
Status execInPlace(std::vector<std::string> words);

// The local time now as the names of what is set aside hold it:
// 20270105T031500.
std::string stampNow();

// Waits that many milliseconds, whatever signal handler interrupts it.
void pauseFor(long millis);

} // namespace hw
