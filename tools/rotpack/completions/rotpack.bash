# bash completion for rotpack(1)                           -*- shell-script -*-
#
# Stands alone: it needs no helpers from the bash-completion package.

_rotpack() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local commands="pack unpack verify list cat test"
  local options="-q --quiet --password-file --password-stdin --password-ansi -h --help"

  # The words before the cursor: the command, and how many operands follow it.
  # Options take their value as the next word, or after '=' (which bash makes
  # a word of its own).
  local i word command="" operands=0 ended="" value_of=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $value_of ]]; then
      [[ $word == "=" ]] || value_of=""
      continue
    fi
    if [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $word == -?* ]]; then
      [[ $word == --password-file || $word == --jobs || $word == -j ]] && value_of=$word
    elif [[ -z $command ]]; then
      command=$word
    else
      operands=$((operands + 1))
    fi
  done
  if [[ -n $value_of ]]; then
    [[ $cur == "=" ]] && cur=""
    case $value_of in
      --password-file) _rotpack_paths -f "$cur" ;;
      *) COMPREPLY=() ;;
    esac
    return
  fi

  if [[ -z $ended && $cur == -* ]]; then
    case $command in
      "") options+=" --version" ;;
      pack) options+=" -v --verbose -n --dry-run --no-sync -j --jobs" ;;
      unpack) options+=" -v --verbose -f --force -O --to-stdout --no-sync -j --jobs" ;;
      verify) options+=" -v --verbose -j --jobs" ;;
      list) options+=" -v --verbose -l --long --json -0 --null" ;;
      test) options+=" -v --verbose" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    return
  fi
  # Members of an archive are not offered: reading them needs the password.
  case $command:$operands in
    unpack:1) _rotpack_paths -d "$cur" ;;
    pack:[01] | verify:[01] | unpack:0 | list:0 | cat:0 | test:0) _rotpack_paths -f "$cur" ;;
    *) COMPREPLY=() ;;
  esac
}

# Completes file names (-f) or folder names (-d), one per line, so that names
# with spaces stay whole.
_rotpack_paths() {
  mapfile -t COMPREPLY < <(compgen "$1" -- "$2")
  compopt -o filenames 2>/dev/null
  return 0
}

complete -F _rotpack rotpack
