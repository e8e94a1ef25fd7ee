# fish completion for hostwright: the command words and the backup kinds.
complete -c hostwright -f
complete -c hostwright -n __fish_use_subcommand -a start -d 'Start the server'
complete -c hostwright -n __fish_use_subcommand -a stop -d 'Type /quit into its screen session'
complete -c hostwright -n __fish_use_subcommand -a backup -d 'Write a backup archive'
complete -c hostwright -n '__fish_seen_subcommand_from backup; and test (count (commandline -opc)) -eq 2' \
  -a full -d 'The whole server folder'
complete -c hostwright -n '__fish_seen_subcommand_from backup; and test (count (commandline -opc)) -eq 2' \
  -a saves -d 'Its saves folder'
