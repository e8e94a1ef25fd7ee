// Signals' names, as the tool's messages say them.
#pragma once

#include <span>
#include <string>

namespace hw {

// A signal's lower-case name, our own since strsignal's wording depends on
// the C library and the locale.
struct SignalName {
  int signal;
  const char* name;
};
std::span<const SignalName> signalNames();

// The name of a signal ("hangup", "killed"), or "signal N".
std::string signalName(int sig);

} // namespace hw
