# fish completion for hostwrightctl: its commands, the servers' names (the
# folders of /etc/hostwright), and each command's words.
set -l commands new list status start stop restart console attach save backup archives restore update offsite remove migrate prune log freshness metrics verify space help
complete -c hostwrightctl -f
complete -c hostwrightctl -n "not __fish_seen_subcommand_from $commands" -a "$commands"
complete -c hostwrightctl -n "__fish_seen_subcommand_from status start stop restart console attach save backup archives restore update offsite remove migrate prune log verify space; and test (count (commandline -opc)) -eq 2" \
  -a '(path basename /etc/hostwright/*/ 2>/dev/null)'
complete -c hostwrightctl -n "__fish_seen_subcommand_from backup verify space; and test (count (commandline -opc)) -eq 3" -a 'saves full'
complete -c hostwrightctl -n "__fish_seen_subcommand_from stop restart; and test (count (commandline -opc)) -eq 3" -a --warn
complete -c hostwrightctl -n "__fish_seen_subcommand_from remove; and test (count (commandline -opc)) -eq 3" -a --purge
