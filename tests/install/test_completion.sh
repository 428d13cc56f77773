#!/usr/bin/env bash
# The installed bash completion of tarvik-cli, sourced into a fresh bash as
# bash-completion does on the first Tab, completes methods, options, option
# values and file names of the installed tarvik-cli, on its own and with
# bash-completion loaded. It asks the program for its --help once per shell.
source "$(dirname "$0")/common.sh"

root=$work/root
install_into "$root"
completion=$root/usr/share/bash-completion/completions/tarvik-cli
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || fail "no $bash_completion (scripts/install-deps installs bash-completion)"

# The program completed is the installed tarvik-cli behind a wrapper that
# notes each run, in a folder of files to complete.
mkdir -p "$work/bin" "$work/files/buckets" "$work/files/more"
{
  echo '#!/bin/sh'
  printf 'echo "$*" >>%q\n' "$work/runs"
  printf 'exec %q "$@"\n' "$root/usr/bin/tarvik-cli"
} >"$work/bin/tarvik-cli"
chmod +x "$work/bin/tarvik-cli"
touch "$work/files/words.txt" "$work/files/word list.txt" "$work/files/sorted.txt"

# complete PRELUDE WORD...: the completion of the last WORD (empty: a Tab
# after a space) in a new shell that sourced PRELUDE and the completion,
# one candidate a line, sorted. The words are split as bash splits them,
# "--option=value" into three.
complete_words() {
  local prelude=$1
  shift
  (cd "$work/files" && PATH="$work/bin:$PATH" bash --norc --noprofile -c '
    prelude=$1 completion=$2
    shift 2
    [ -z "$prelude" ] || source "$prelude" || exit 1
    source "$completion" || exit 1
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _tarvik_cli tarvik-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || exit 1
    printf "%s\n" "${COMPREPLY[@]}"' bash "$prelude" "$completion" "$@") | LC_ALL=C sort
}

files="buckets|more|sorted.txt|word list.txt|words.txt"

# Each case: the words typed, the last one being completed ('' for none),
# and after "=>" the candidates, | between them. The cases name a few
# methods and options by their first letters, from the first and the last
# of the help's lists, so that a method or option added later leaves them be.
cases=(
  "tarvik-cli s => separate|sort"
  "tarvik-cli j => join"
  "tarvik-cli cou => count-words"
  "tarvik-cli de => dedupe"
  "tarvik-cli fr => frequency"
  # The window's names work on the command line, but Tab offers one spelling.
  "tarvik-cli Kil => "
  "tarvik-cli --l => --lowercase"
  "tarvik-cli --b => --bucket-dir="
  "tarvik-cli --m => --memory="
  "tarvik-cli --k => --kill-duplicates"
  "tarvik-cli --vers => --version"
  "tarvik-cli -u => -u"
  # An option's value: folders for a folder, nothing for a size.
  "tarvik-cli -b '' => buckets|more"
  "tarvik-cli -qb b => buckets"
  "tarvik-cli --bucket-dir '' => buckets|more"
  "tarvik-cli --bucket-dir = '' => buckets|more"
  "tarvik-cli --bucket-dir = m => more"
  "tarvik-cli --memory '' => "
  # After the options and their values comes the method...
  "tarvik-cli -b buckets so => sort"
  "tarvik-cli -lu --bucket-dir = buckets --memory 1G ma => mass-sort"
  # ...and after the method, file names, and options again.
  "tarvik-cli sort '' => $files"
  "tarvik-cli -l sort w => word list.txt|words.txt"
  "tarvik-cli dedupe words.txt -o s => sorted.txt"
  "tarvik-cli frequency --top '' => "
  "tarvik-cli logical-not sorted.txt wor => word list.txt|words.txt"
  "tarvik-cli sort --q => --quiet"
  "tarvik-cli -- -x s => sorted.txt"
)
for prelude in "" "$bash_completion"; do
  for case in "${cases[@]}"; do
    typed=${case%% => *}
    read -r -a words <<<"$typed"
    words=("${words[@]/#\'\'/}")
    got=$(complete_words "$prelude" "${words[@]}") || fail "the completion failed on $typed"
    expect_eq "completion of '$typed'${prelude:+ with bash-completion}" "${case#* => }" "$(paste -sd'|' <<<"$got")"
  done
done

# bash-completion finds the installed file by the program's name, under the
# prefix's share folder, and registers it.
out=$(XDG_DATA_DIRS=$root/usr/share BASH_COMPLETION_USER_DIR=$work/none bash --norc --noprofile -c '
  source "$1" || exit 1
  __load_completion tarvik-cli && complete -p tarvik-cli' bash "$bash_completion" 2>&1) ||
  fail "bash-completion did not load the installed completion: $out"
expect_eq "the completion bash-completion registers" "complete -F _tarvik_cli tarvik-cli" "$out"

# One shell asks the program for its --help once, however often Tab is pressed.
rm -f "$work/runs"
(cd "$work/files" && PATH="$work/bin:$PATH" bash --norc --noprofile -c '
  source "$1" || exit 1
  for typed in "tarvik-cli|" "tarvik-cli|-" "tarvik-cli|sort|"; do
    IFS="|" read -r -a COMP_WORDS <<<"$typed|"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tarvik_cli tarvik-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || exit 1
  done' bash "$completion") || fail "the completion failed"
expect_eq "runs of tarvik-cli for three completions" "--help" "$(cat "$work/runs" 2>/dev/null)"

finish
