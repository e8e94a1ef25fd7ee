// JSON for scripts: the one string form that hostwrightctl's --json
// output uses.
#pragma once

#include <string>
#include <string_view>

namespace hw {

// Adds s to out as a JSON string: quotes, backslashes and control
// characters escaped, and each byte that is not part of valid UTF-8
// replaced by U+FFFD, so that any reader takes it.
void appendJson(std::string& out, std::string_view s);

} // namespace hw
