#!/usr/bin/env bash
# Tests the installed completions of rotpack in bash, zsh and fish:
#  - each shell completes the commands, the options of each command, and
#    paths where a command takes a path, on a small fixture folder;
#  - the options bash, zsh and fish offer for each command are exactly those
#    the man page gives that command, so that none drifts from it.
#
#   completion_test.sh PREFIX MAN_SOURCE
#
# PREFIX is where rotpack was installed (PREFIX/bin/rotpack,
# PREFIX/share/...); MAN_SOURCE is the man page's scdoc source. A shell that
# is not installed fails the test: nothing is skipped in silence.
set -euo pipefail

if [[ $# -ne 2 || ! -d $1 || ! -f $2 ]]; then
  echo "usage: completion_test.sh PREFIX MAN_SOURCE (an installed prefix, the .scd file)" >&2
  exit 2
fi
# Absolute, since the cases run inside a fixture folder.
prefix=$(cd "$1" && pwd)
man_source=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
share=$prefix/share
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
for shell in bash zsh fish; do
  command -v "$shell" >/dev/null || fail "$shell is not installed"
done
[[ $failures -eq 0 ]] || exit 1

fixture=$(mktemp -d "${TMPDIR:-/tmp}/rotpack-completion.XXXXXX")
trap 'rm -rf "$fixture"' EXIT
mkdir "$fixture/photos" "$fixture/papers"
: >"$fixture/notes.txt"
: >"$fixture/a b.rp"
: >"$fixture/-odd"
cd "$fixture"
export PATH=$prefix/bin:$PATH

# --- the man page's options, by command ----------------------------------
# An option's entry is a line "*-q*, *--quiet*" (with "_ARG_" after a value
# option); the first line of its text names the commands it belongs to, as
# "*pack*, *unpack*: ...", or none when it belongs to every command.
# --version stands before any command.
commands=$(sed -n 's/^\*rotpack\* \[_OPTIONS_\] \*\([a-z]*\)\*.*/\1/p' "$man_source" | sort)
options_for() {
  awk -v command="$1" '
    /^# / { in_options = ($0 == "# OPTIONS") }
    !in_options { next }
    /^\*-/ { entry = $0; next }
    entry != "" {
      scope = ""
      if (match($0, /^\t(\*[a-z]+\*(, )?)+:/)) scope = substr($0, RSTART, RLENGTH)
      belongs = (command == "" && scope == "") ||
                (command != "" && (scope == "" ? entry !~ /--version/ : index(scope, "*" command "*")))
      if (belongs) {
        while (match(entry, /\*-[^*]+\*/)) {
          print substr(entry, RSTART + 1, RLENGTH - 2)
          entry = substr(entry, RSTART + RLENGTH)
        }
      }
      entry = ""
    }' "$man_source" | sort
}
[[ $(echo "$commands" | wc -l) -ge 3 && -n $(options_for pack) ]] ||
  fail "the man page's commands and options could not be read from $man_source"

# Runs a table of cases, one a line: the expected candidates (sorted,
# joined by '|'), then '::', then the command line in shell words, ending in
# the word being completed ('' when it is empty).
run_cases() {
  local shell=$1 line expected words got
  while IFS= read -r line; do
    [[ -z $line ]] && continue
    expected=${line%% :: *}
    expected=${expected%"${expected##*[! ]}"}
    eval "words=(${line#* :: })"
    got=$("${shell}_complete" "${words[@]}" | sort | paste -sd '|')
    [[ $got == "$expected" ]] || fail "$shell: ${line#* :: }: expected '$expected', got '$got'"
  done
}

# --- bash ----------------------------------------------------------------
bash_complete() {
  bash --norc --noprofile -c '
    source "$1/bash-completion/completions/rotpack"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _rotpack
    printf "%s\n" "${COMPREPLY[@]}"' _ "$share" "$@" | sed '/^$/d'
}
run_cases bash <<'CASES'
cat|list|pack|test|unpack|verify     :: rotpack ''
unpack                               :: rotpack un
verify                               :: rotpack -q --password-file key ve
list                                 :: rotpack --password-file = key li
-odd|a b.rp|notes.txt|papers|photos  :: rotpack --password-file ''
notes.txt                            :: rotpack --password-file = no
-odd|a b.rp|notes.txt|papers|photos  :: rotpack --password-file =
papers|photos                        :: rotpack unpack 'a b.rp' ''
a b.rp                               :: rotpack -v list a
notes.txt                            :: rotpack pack photos no
-odd                                 :: rotpack pack -- -
--force                              :: rotpack unpack --f
                                     :: rotpack pack --f
                                     :: rotpack unpack x.rp target ''
                                     :: rotpack cat x.rp ''
                                     :: rotpack pack src x.rp ''
CASES

# --- fish ----------------------------------------------------------------
# Found the way fish finds it: by the command's name in its vendor folder.
fish_complete() {
  local line
  printf -v line '%q ' "$@"
  fish --no-config -c 'set fish_complete_path $argv[1] $fish_complete_path; complete -C $argv[2]' \
    "$share/fish/vendor_completions.d" "${line% }" | cut -f1
}
run_cases fish <<'CASES'
cat|list|pack|test|unpack|verify          :: rotpack ''
unpack                                    :: rotpack un
verify                                    :: rotpack -q --password-file key ve
notes.txt                                 :: rotpack --password-file no
--force                                   :: rotpack unpack --fo
                                          :: rotpack pack --fo
a b.rp                                    :: rotpack list a
-odd|a b.rp|notes.txt|papers/|photos/     :: rotpack pack photos ''
CASES

# --- options by command: the man page against bash and fish ----------------
# In an empty folder, where no file name begins with '-' as an option does.
cd "$fixture/papers"
for command in "" $commands; do
  expected=$(options_for "$command" | paste -sd ' ')
  if [[ -z $command ]]; then
    got_bash=$(bash_complete rotpack - | sort | paste -sd ' ')
    got_fish=$(fish_complete rotpack - | sort | paste -sd ' ')
  else
    got_bash=$(bash_complete rotpack "$command" - | sort | paste -sd ' ')
    got_fish=$(fish_complete rotpack "$command" - | sort | paste -sd ' ')
  fi
  [[ $got_bash == "$expected" ]] ||
    fail "bash offers for '${command:-no command}': '$got_bash'; the man page: '$expected'"
  [[ $got_fish == "$expected" ]] ||
    fail "fish offers for '${command:-no command}': '$got_fish'; the man page: '$expected'"
done

# --- options by command: the man page against zsh ------------------------
# zsh's completion hands every option it offers to _arguments, as a description
# such as "(-q --quiet)-q[...]" or "--jobs=[...]:threads:": with _arguments
# standing in to print them, the options it would offer are read off.
zsh_options_for() {
  zsh -f -c '
    _arguments() {
      print -r -- "-- call"
      # Its own flags stand before the ":" that begins the descriptions.
      while (( $# )) && [[ $1 != : ]]; do shift; done
      shift
      local offered
      for offered in "$@"; do print -r -- "$offered"; done
      state=argument
      return 1
    }
    _describe() { :; }
    local curcontext=:complete:rotpack: ret
    eval "load() { $(<$1/zsh/vendor-completions/_rotpack) }"
    words=($2 -)
    load || true' _ "$share" "$1" |
    awk -v command="$1" '
      /^-- call$/ { ++call; next }
      (command == "" && call == 1) || (command != "" && call == 2) {
        offered = $0
        sub(/^\([^)]*\)/, "", offered)
        if (offered !~ /^-/) next
        match(offered, /^-[^[=+:]*/)
        print substr(offered, RSTART, RLENGTH)
      }' | sort -u
}
for command in "" $commands; do
  expected=$(options_for "$command" | paste -sd ' ')
  got_zsh=$(zsh_options_for "$command" | paste -sd ' ')
  [[ $got_zsh == "$expected" ]] ||
    fail "zsh offers for '${command:-no command}': '$got_zsh'; the man page: '$expected'"
done

cd "$fixture"

# --- zsh -----------------------------------------------------------------
# An interactive zsh in a pseudo-terminal: each case types its line and a
# tab, then a key whose widget prints the edited line between markers and
# clears it. zle handles keys in order, so the completion is done by then.
zsh_results=$(timeout 60 zsh -f -c '
  zmodload zsh/zpty
  zpty -b z "PS1=\"> \" zsh -f -i"
  zpty -w z "fpath=($1/zsh/vendor-completions \$fpath); autoload -Uz compinit; compinit -u -D"
  zpty -w z "dump() { print -rn -- \"<<\$BUFFER>>\" >/dev/tty; BUFFER=; }; zle -N dump; bindkey \"^X^D\" dump"
  # Quoted apart, the marker shows whole only in the output, not in the echo.
  zpty -w z "print SETUP\"\"DONE"
  zpty -r z out "*SETUPDONE*"
  shift
  for line in "$@"; do
    zpty -w -n z "$line"$'"'"'\t\C-x\C-d'"'"'
    zpty -r z out "*<<*>>*"
    out=${out##*<<}
    print -r -- "${out%%>>*}"
  done
  zpty -d z' _ "$share" \
  'rotpack li' 'rotpack unpack --fo' 'rotpack pack --fo' 'rotpack list --js' 'rotpack list -' \
  'rotpack pack --dr' 'rotpack unpack x.rp ph' 'rotpack --password-file=no' 'rotpack test a' \
  'rotpack -q ve') || fail "zsh did not answer"
zsh_expected='rotpack list 
rotpack unpack --force 
rotpack pack --fo
rotpack list --json 
rotpack list -
rotpack pack --dry-run 
rotpack unpack x.rp photos/
rotpack --password-file=notes.txt 
rotpack test a\ b.rp 
rotpack -q verify '
if [[ $zsh_results != "$zsh_expected" ]]; then
  fail "zsh: the edited lines differ (expected, then got):"
  diff <(echo "$zsh_expected") <(echo "$zsh_results") >&2 || true
fi

if [[ $failures -ne 0 ]]; then
  echo "completion_test: $failures failed" >&2
  exit 1
fi
echo "completion_test: bash, zsh and fish complete as the man page says"
