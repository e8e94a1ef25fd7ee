// Finding a program by its name, as exec and every shell do: the only
// place that reads PATH.
#pragma once

#include <optional>
#include <string>

namespace hw {

// Where a program name leads: a name with "/" is used as given; otherwise the
// first regular file that the caller may run in the PATH entries that are
// absolute, in order; an empty or relative entry is passed over. Nothing
// when no such entry has it, or when PATH is not set.
[[nodiscard]] std::optional<std::string> lookPath(const std::string& name);

} // namespace hw
