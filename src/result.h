// The value-or-error type that the tool's fallible calls return.
#pragma once

#include <optional>
#include <string>

namespace hw {

// A value, or the text of what went wrong: exactly one of the two is set.
template <typename T> struct Result {
  std::optional<T> value;
  std::string error;
};

} // namespace hw
