#!/usr/bin/env bash
# The installed menu entry, metainfo and manual pages pass the tools that
# desktops, software centres and man check them with, with no warning; the
# menu entry and the metainfo agree on the build's AppStream id and show its
# own addresses; the icons have the sizes their folders promise; and the one
# version number is the one they show.
source "$(dirname "$0")/common.sh"

root=$work/root
install_into "$root"
share=$root/usr/share

# desktop-file-validate prints nothing for a clean file, a line per warning.
desktop=$share/applications/$TARVIK_APP_ID.desktop
metainfo=$share/metainfo/$TARVIK_APP_ID.metainfo.xml
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
echo "desktop-file-validate: ${out:-no output}"
expect_eq "desktop-file-validate output" "" "$out"

# appstreamcli exits non-zero on any warning or error; with --pedantic it
# also lists its hints (an id with capitals is one), and there are none.
out=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) ||
  fail "appstreamcli validate: $out"
echo "appstreamcli validate --pedantic --no-net: $out"
if grep -E '^[EWIP]: ' <<<"$out" >&2; then fail "appstreamcli validate --pedantic gave the hints above"; fi

# One id names the component, its launcher and both files; the addresses are
# the build's, on a real host (a reserved name such as tarvik.invalid opens
# nothing and is refused by software centres).
tag() { sed -n "s|.*<$1>\(.*\)</${1%% *}>.*|\1|p" "$metainfo"; }
expect_eq "the metainfo's id" "$TARVIK_APP_ID" "$(tag id)"
expect_eq "the metainfo's launchable" "$TARVIK_APP_ID.desktop" "$(tag 'launchable type="desktop-id"')"
expect_eq "the metainfo's homepage" "$TARVIK_HOMEPAGE" "$(tag 'url type="homepage"')"
expect_eq "the metainfo's screenshot" "$TARVIK_SCREENSHOT_URL" "$(tag image)"
for url in "$(tag 'url type="homepage"')" "$(tag image)"; do
  host=${url#https://}
  host=${host%%/*}
  [[ $url == https://* && $host == *.* && ! $host =~ \.(invalid|test|example|localhost)$ ]] ||
    fail "$url is not an address on a real host"
done
# Desktops match the window to its entry by the id and by the window's class.
grep -qx 'StartupWMClass=tarvik' "$desktop" || fail "the menu entry does not name the window's class"

while IFS= read -r page; do
  # Errors and warnings of the formatter come on standard error.
  out=$(man --warnings -l "$root/usr/$page" 2>&1 >/dev/null) || fail "man -l $page failed"
  expect_eq "man --warnings -l $page" "" "$out"
  text=$(gzip -dc "$root/usr/$page") || fail "$page is not gzip"
  grep -q "^\.TH .* \"Tarvik $TARVIK_VERSION\"" <<<"$text" || fail "$page does not carry version $TARVIK_VERSION"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?\$" <<<"$text" || fail "$page has no $section section"
  done
done < <(expected_files | grep '^share/man/man1/')
# The programs that keep letter buckets say where.
for page in tarvik; do
  gzip -dc "$share/man/man1/$page.1.gz" | grep -q '^\.SH FILES$' || fail "$page.1 has no FILES section"
done

# The package's changelog, kept by hand, has an entry for this version, of
# the day the version was released.
changelog=$(gzip -dc "$share/doc/tarvik/changelog.gz") || fail "changelog.gz is not gzip"
expect_eq "the changelog's latest version" "tarvik ($TARVIK_VERSION)" "$(head -n1 <<<"$changelog" | cut -d' ' -f1-2)"
release_date=$(sed -n 's/.*<release version="[^"]*" date="\([^"]*\)".*/\1/p' "$metainfo")
entry_date=$(sed -n '0,/^ -- /s/^ -- .*>  //p' <<<"$changelog")
expect_eq "the day of the changelog's latest entry" "$release_date" "$(date -u -d "$entry_date" +%F 2>/dev/null)"

grep -q "<release version=\"$TARVIK_VERSION\"" "$metainfo" ||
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
