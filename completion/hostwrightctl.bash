# bash completion for hostwrightctl: its commands, the servers' names (the
# folders of /etc/hostwright), and each command's words.
_hostwrightctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} words=
  case $COMP_CWORD in
  1) words='new list status start stop restart console attach save backup archives restore update offsite remove migrate prune log freshness metrics verify space help' ;;
  2)
    case ${COMP_WORDS[1]} in
    list) words=--json ;;
    help) words='new list status start stop restart console attach save backup archives restore update offsite remove migrate prune log freshness metrics verify space' ;;
    freshness | metrics | new) ;;
    *) words=$(cd /etc/hostwright 2>/dev/null && printf '%s\n' */ | sed -n 's|^\([a-z0-9][a-z0-9-]*\)/$|\1|p') ;;
    esac
    ;;
  3)
    case ${COMP_WORDS[1]} in
    status | archives) words=--json ;;
    stop | restart) words=--warn ;;
    save) words=--before-backup ;;
    backup | verify | space) words='saves full' ;;
    offsite) words='--repository --check' ;;
    remove) words=--purge ;;
    restore) words='latest --from-offsite --full' ;;
    migrate) words=--user ;;
    update) words='--game --sha256 --warn' ;;
    log) words=-f ;;
    esac
    ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _hostwrightctl hostwrightctl
