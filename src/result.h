// How the tool's fallible calls report: a value or the text of what went
// wrong (Result), or only that text (Status). Both must be looked at; the
// compiler says so when one is dropped. The thin wrappers of system calls
// return the system's error number instead, 0 for none, as posix_spawn does,
// and are marked [[nodiscard]] as well.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace hw {

// What went wrong, in the tool's words; made with fail(). A failure always
// says something, so that it can never pass for a success.
struct Failure {
  std::string text;
};
inline Failure fail(std::string text) {
  return {text.empty() ? std::string("failed") : std::move(text)};
}

// A value, or the text of what went wrong: exactly one of the two, fixed
// when it is made.
template <typename T> class [[nodiscard]] Result {
public:
  // Implicit, so that a function returns its value, or fail(...).
  // cppcheck-suppress noExplicitConstructor
  Result(T value) : value_(std::move(value)) {}
  // cppcheck-suppress noExplicitConstructor
  Result(Failure&& failure) : error_(std::move(failure.text)) {}

  bool ok() const { return value_.has_value(); }
  // Only when ok().
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  // Empty when ok().
  const std::string& error() const { return error_; }

private:
  std::optional<T> value_;
  std::string error_;
};

// Nothing, or the text of what went wrong.
class [[nodiscard]] Status {
public:
  Status() = default;
  // Implicit, so that a function returns fail(...).
  // cppcheck-suppress noExplicitConstructor
  Status(Failure&& failure) : error_(std::move(failure.text)) {}

  bool ok() const { return !error_.has_value(); }
  // Only when !ok().
  const std::string& error() const { return *error_; }
  // The text, or nothing.
  const std::optional<std::string>& errorIfAny() const { return error_; }

private:
  std::optional<std::string> error_;
};

} // namespace hw
