// hostwrightctl migrate: a server set up by an earlier guide moved to the
// package's layout, or to a user of its own.
#pragma once

#include <string>
#include <string_view>

namespace hw {

// Whether a crontab holds the server's lines alone: each line that is not
// blank, a comment or a setting (NAME=VALUE) names /opt/NAME.
bool crontabOfServerAlone(std::string_view crontab, const std::string& name);

// From the layout before 1.2.0 (config.yml in /opt/NAME and the backups
// the server's user's, run from its crontab): the unit stopped; config.yml
// read as the user (never through a link, from a FIFO or over 2 MiB),
// shown with its control characters written out, and installed as root's
// in /etc/hostwright/NAME once it names /opt/NAME and /var/backups/NAME;
// the user's copy removed; the old backup folder moved aside whole, unread,
// into /var/backups/hostwright-earlier; a new one of root's; /opt/NAME
// closed (0700) by the user; the user's crontab removed when it holds this
// server's lines alone; the unit and its timers enabled and started.
int migrateLayout(const std::string& name);

// From a user shared with other servers to the user of its own: the unit
// stopped; the user made when missing; /opt/NAME moved to /opt/NAME.shared;
// its files copied by the shared user and written by the new one into a
// new /opt/NAME (no chown reaches into the old folder); the old one
// removed; the log folder moved aside; config.yml's group changed; the
// unit's user.conf written; the unit started.
int migrateUser(const std::string& name, const std::string& user);

} // namespace hw
