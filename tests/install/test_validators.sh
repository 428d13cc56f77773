#!/usr/bin/env bash
# The installed menu entry, metainfo and manual pages pass the tools that
# desktops, software centres and man check them with, with no warning; the
# icons have the sizes their folders promise; and the one version number is
# the one they show.
source "$(dirname "$0")/common.sh"

root=$work/root
install_into "$root"
share=$root/usr/share

# desktop-file-validate prints nothing for a clean file, a line per warning.
out=$(desktop-file-validate "$share/applications/tarvik.desktop" 2>&1) || fail "desktop-file-validate failed"
echo "desktop-file-validate: ${out:-no output}"
expect_eq "desktop-file-validate output" "" "$out"

# appstreamcli exits non-zero on any warning or error.
out=$(appstreamcli validate --no-net --no-color "$share/metainfo/tarvik.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate: $out"
echo "appstreamcli validate --no-net: $out"

while IFS= read -r page; do
  # Errors and warnings of the formatter come on standard error.
  out=$(man --warnings -l "$root/usr/$page" 2>&1 >/dev/null) || fail "man -l $page failed"
  expect_eq "man --warnings -l $page" "" "$out"
  grep -q "^\.TH .* \"Tarvik $TARVIK_VERSION\"" "$root/usr/$page" || fail "$page does not carry version $TARVIK_VERSION"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?\$" "$root/usr/$page" || fail "$page has no $section section"
  done
done < <(expected_files | grep '^share/man/man1/')
# The programs that keep letter buckets say where.
for page in tarvik; do
  grep -q '^\.SH FILES$' "$share/man/man1/$page.1" || fail "$page.1 has no FILES section"
done

grep -q "<release version=\"$TARVIK_VERSION\"" "$share/metainfo/tarvik.metainfo.xml" ||
  fail "the metainfo's release is not version $TARVIK_VERSION"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() {
  local w h
  read -r w h < <(od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  echo "${w}x${h}"
}
for size in 16 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/tarvik.png
  expect_eq "size of $png" "${size}x${size}" "$(png_size "$png")"
done

finish
