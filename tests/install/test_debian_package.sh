#!/usr/bin/env bash
# Builds the Debian package from the built binaries into a temporary folder,
# checks its fields, its dependencies and its file list with dpkg-deb, has
# lintian check it as Debian checks its own packages, and unpacks it with
# dpkg-deb -x to run the tools from there. Nothing is installed into the
# machine.
source "$(dirname "$0")/common.sh"

"$CPACK" --config "$TARVIK_BUILD/CPackConfig.cmake" -B "$work/pack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; finish; }
deb=$work/pack/tarvik_${TARVIK_VERSION}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { fail "no $deb"; ls "$work/pack" >&2; finish; }

expect_eq "Package" tarvik "$(dpkg-deb -f "$deb" Package)"
expect_eq "Version" "$TARVIK_VERSION" "$(dpkg-deb -f "$deb" Version)"
expect_eq "Architecture" "$(dpkg --print-architecture)" "$(dpkg-deb -f "$deb" Architecture)"
expect_eq "Section" text "$(dpkg-deb -f "$deb" Section)"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long Description"
expect_eq "Homepage" "$TARVIK_HOMEPAGE" "$(dpkg-deb -f "$deb" Homepage)"

# The dependencies come from the binaries: the C and C++ runtimes for all,
# Qt's Widgets for the window.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6widgets6; do
  [[ ", $depends" == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done

# Every file of an install with the prefix /usr, owned by root, with its mode.
listing=$(dpkg-deb -c "$deb")
expect_lines "files in the package" "$(expected_files | sed 's|^|usr/|')" \
  "$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<<"$listing" | LC_ALL=C sort)"
awk '$1 !~ /^d/ && $2 != "root/root" { print "FAIL: not owned by root: " $0; bad = 1 } END { exit bad }' <<<"$listing" >&2 ||
  fail "files not owned by root"
awk '$1 !~ /^d/ {
       want = ($6 ~ /^\.\/usr\/bin\//) ? "-rwxr-xr-x" : "-rw-r--r--"
       if ($1 != want) { print "FAIL: mode " $1 " of " $6; bad = 1 }
     } END { exit bad }' <<<"$listing" >&2 || fail "file modes"

# lintian: no error and no warning. Among the errors are those a package
# without care gets: uncompressed-manual-page, no-copyright-file (and its
# machine-readable form), no-changelog, and unstripped-binary-or-object.
# The informational tags are shown; an override that no longer matches a
# tag (unused-override, mismatched-override) fails too, so that each stays
# a reason for a tag the package still gets. lintian warns that it runs as
# root, which is no finding about the package.
status=0
out=$(lintian --fail-on error,warning --display-info --show-overrides "$deb" 2>&1) || status=$?
out=$(grep -v '^running with root privileges is not recommended!$' <<<"$out" || true)
echo "lintian: ${out:-no tags}"
expect_eq "lintian's status" 0 "$status"
if grep -E '^[EW]: |^I: [^ ]+ (unused|mismatched)-override' <<<"$out" >&2; then
  fail "lintian found the tags above"
fi
grep -q '^O: tarvik: spelling-error-in-binary occured occurred \[usr/bin/tarvik\]$' <<<"$out" ||
  fail "lintian did not use the override for the window's classic spelling"

dpkg-deb -x "$deb" "$work/unpacked"
check_tools "$work/unpacked/usr/bin"

finish
