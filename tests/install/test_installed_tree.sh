#!/usr/bin/env bash
# Installs into a temporary DESTDIR and runs what was installed from there:
# every file in its place with its mode and nothing else, each console tool
# on a small file, and the window started on the offscreen platform, shown
# and closed.
source "$(dirname "$0")/common.sh"

root=$work/root
install_into "$root"

# The window: it must start from the installed tree, show itself with its
# title and compiled-in icon, and end with status 0 when closed.
mkdir -m 700 "$work/home" "$work/runtime"
status=0
shown=$(cd "$work" && HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config \
  QT_QPA_PLATFORM=offscreen timeout 30 env LD_PRELOAD="$CLOSE_WINDOW" "$root/usr/bin/tarvik" 2>"$work/tarvik.err") ||
  status=$?
expect_eq "the window's status when closed" 0 "$status"
expect_eq "the window shown" $'shown: Tarvik\nicon: 16x16 32x32' "$shown"
if [ "$status" -ne 0 ]; then cat "$work/tarvik.err" >&2; fi

check_tools "$root/usr/bin"
check_cli "$root/usr/bin"

# Checked last, so that a file left by a run in the program's folder shows.
expect_lines "installed files" "$(expected_files)" "$(cd "$root/usr" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
while IFS= read -r f; do
  case $f in
    bin/*) want=755 ;;
    *) want=644 ;;
  esac
  expect_eq "mode of $f" "$want" "$(stat -c %a "$root/usr/$f" 2>/dev/null)"
done < <(expected_files)

finish
