# Shared by the install tests: a temporary folder, checks that say what went
# wrong, an install into a temporary DESTDIR, and the runs of the installed
# programs. The tests are given, in the environment:
#   TARVIK_BUILD    the build folder (its binaries are installed, never rebuilt)
#   TARVIK_VERSION  the version of the top CMakeLists.txt
#   TARVIK_APP_ID, TARVIK_HOMEPAGE, TARVIK_SCREENSHOT_URL  the build's own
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

# The files an install puts under its prefix, one a line, in C order; the
# menu entry and the metainfo are named by the build's AppStream id.
expected_files() {
  sed "s/@TARVIK_APP_ID@/$TARVIK_APP_ID/g" "$here/installed-files.txt" | LC_ALL=C sort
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

# check_cli BIN: the installed tarvik-cli sorts a small file, and runs a
# Separate, Mass Sort and Join as a user: an installed program keeps the
# letter buckets in the user's data folder, never beside itself, and the
# joined list is the build's own result. Root's buckets go to root's data
# folder too.
check_cli() {
  local bin=$1 dir=$work/cli status
  mkdir -p "$dir/home" "$dir/build-buckets"
  printf 'pear\r\nApple\r\n42\r\nbanana\r\napple\r\n' >"$dir/list.txt"
  cp "$dir/list.txt" "$dir/sorted.txt"
  cp "$dir/list.txt" "$dir/expected.txt"
  (cd "$dir" && "$TARVIK_BUILD/cli/tarvik-cli" -q -b build-buckets separate expected.txt &&
    "$TARVIK_BUILD/cli/tarvik-cli" -q -b build-buckets mass-sort &&
    "$TARVIK_BUILD/cli/tarvik-cli" -q -b build-buckets join expected.txt)

  status=0
  (cd "$dir" && "$bin/tarvik-cli" -q sort sorted.txt) || status=$?
  expect_eq "tarvik-cli sort exits" 0 "$status"
  expect_file_bytes "tarvik-cli sort writes" "$dir/sorted.txt" '42\r\nApple\r\napple\r\nbanana\r\npear\r\n'

  # Root may write any folder, so the ordinary user is played by nobody;
  # anyone else makes the program's folder read-only instead.
  local -a as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$work"
    chown -R nobody:"$(id -g nobody)" "$dir"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  else
    chmod a-w "$bin"
  fi
  status=0
  (cd "$dir" && for step in "separate list.txt" "mass-sort" "join list.txt"; do
    # shellcheck disable=SC2086
    "${as_user[@]}" env HOME="$dir/home" XDG_DATA_HOME= "$bin/tarvik-cli" -q $step || exit $?
  done) || status=$?
  chmod u+w "$bin"
  expect_eq "Separate, Mass Sort and Join as a user exit" 0 "$status"
  expect_eq "the joined list" "$(od -An -c "$dir/expected.txt")" "$(od -An -c "$dir/list.txt")"
  [ -f "$dir/home/.local/share/tarvik/buckets/letters/97.txt" ] || fail "no letter buckets in the user's data folder"
  if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$work/root-home"
    cp "$dir/expected.txt" "$work/root-list.txt"
    (cd "$work" && HOME="$work/root-home" XDG_DATA_HOME= "$bin/tarvik-cli" -q separate root-list.txt) ||
      fail "root's Separate with the installed tarvik-cli"
    [ -f "$work/root-home/.local/share/tarvik/buckets/letters/97.txt" ] || fail "no letter buckets in root's data folder"
  fi
}
