# Shared by the install tests: a temporary folder, checks that say what went
# wrong, an install into a temporary DESTDIR, and the runs of the installed
# programs. The tests are given, in the environment:
#   TARVIK_BUILD    the build folder (its binaries are installed, never rebuilt)
#   TARVIK_VERSION  the version of the top CMakeLists.txt
#   CMAKE, CPACK    the CMake and CPack commands
#   CLOSE_WINDOW    the library preloaded into the window to close it
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-install.XXXXXX")
# Folders made read-only by a test must be writable again to be removed.
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The test's exit status: 1 when any check failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" != "$3" ]; then
    fail "$1: expected $(printf '%q' "$2"), got $(printf '%q' "$3")"
  fi
}

# expect_file_bytes WHAT FILE EXPECTED (printf escapes allowed in EXPECTED)
expect_file_bytes() {
  local want got
  want=$(printf "$3" | od -An -c)
  got=$({ od -An -c <"$2"; } 2>/dev/null) || got="(no file)"
  [ "$want" = "$got" ] || fail "$1: $2 holds$got, expected$want"
}

# expect_lines WHAT EXPECTED ACTUAL: two lists of lines, shown as a diff.
expect_lines() {
  local diff
  diff=$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3")) || fail "$1 (< expected, > got):"$'\n'"$diff"
}

# The files an install puts under its prefix, one a line, in C order.
expected_files() {
  LC_ALL=C sort "$here/installed-files.txt"
}

# install_into ROOT: installs the build with the prefix /usr under ROOT, as
# a package would lay it out, and leaves the machine's own folders alone.
install_into() {
  DESTDIR="$1" "$CMAKE" --install "$TARVIK_BUILD" --prefix /usr >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install into $1"; return 1; }
}

# check_tools BIN: each console tool in BIN on a small file, with what it
# prints and what it writes.
check_tools() {
  local bin=$1 dir
  dir=$(mktemp -d "$work/tools.XXXXXX")
  cd "$dir"
  printf 'a\nb\r\nc' >unix.txt
  expect_eq "eolfix prints" $'Converting unix.txt...\nDone!' "$("$bin/eolfix" unix.txt dos.txt)"
  expect_file_bytes "eolfix writes" dos.txt 'a\r\nb\r\nc'

  expect_eq "rowtally prints" $'Counting words in unix.txt...\nThe file has 2 lines' "$("$bin/rowtally" unix.txt)"

  printf "don't stop." >text.txt
  expect_eq "lexsplit prints" $'Converting text.txt...\nDone!' "$("$bin/lexsplit" text.txt words.txt)"
  expect_file_bytes "lexsplit writes" words.txt 'don\r\nt\r\nstop\r\n'

  printf 'Apple\napple\nAPPLE\nbanana\n' >sorted.txt
  expect_eq "uniqfold prints" $'Killing duplicates from sorted.txt...\nDone!' "$("$bin/uniqfold" sorted.txt unique.txt)"
  expect_file_bytes "uniqfold writes" unique.txt 'apple\nbanana\n'

  # The installed tools report failures as the build's do.
  local out status=0
  out=$("$bin/uniqfold" sorted.txt sorted.txt) || status=$?
  expect_eq "uniqfold on one file prints" "Input and output are the same file." "$out"
  expect_eq "uniqfold on one file exits" 1 "$status"
  cd "$work"
}
