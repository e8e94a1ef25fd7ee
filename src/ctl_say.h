// How hostwrightctl says that something failed: a line on standard error,
// a warning when standard error is the journal.
#pragma once

#include <string_view>

namespace hw {

// Writes the line, "<4>" first when standard error is the journal's stream
// ($JOURNAL_STREAM names it), and gives kCtlFailed.
int sayFailed(std::string_view line);

} // namespace hw
