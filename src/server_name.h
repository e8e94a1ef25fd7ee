// The names that the package gives servers, and what follows from one: the
// units that run it.
#pragma once

#include <optional>
#include <string>

namespace hw {

// Whether a server's name is one that the package takes: [a-z0-9][a-z0-9-]*.
bool validName(const std::string& name);

// When the working folder is a server's folder of the package's
// (/etc/hostwright/NAME) and the package's unit for it is installed, the
// command that starts that server through its unit: "systemctl start
// hostwright@NAME" (hostwright-foreground@NAME out of screen).
std::optional<std::string> unitStart(bool screen);

} // namespace hw
