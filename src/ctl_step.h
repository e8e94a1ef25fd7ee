// How hostwrightctl's commands take their steps: each said as it is done,
// a failure said with what it left.
#pragma once

#include <string>
#include <string_view>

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

// Waits that many milliseconds, whatever signal handler interrupts it.
void pauseFor(long millis);

} // namespace hw
