// The file system calls the tool makes on its own account, each reporting
// failures as the system's reason.
#pragma once

#include <string>

#include "result.h"

namespace hw {

// The whole file, or "open PATH: REASON" / "read PATH: REASON".
Result<std::string> readFile(const std::string& path);

} // namespace hw
