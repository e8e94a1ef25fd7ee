# bash completion for hostwright
_hostwright() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  case $COMP_CWORD in
  1) mapfile -t COMPREPLY < <(compgen -W 'start stop backup' -- "$cur") ;;
  2) [[ ${COMP_WORDS[1]} == backup ]] && mapfile -t COMPREPLY < <(compgen -W 'full saves' -- "$cur") ;;
  esac
}
complete -F _hostwright hostwright
