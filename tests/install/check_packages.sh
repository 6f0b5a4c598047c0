#!/usr/bin/env bash
# Checks the two Debian packages: their contents, modes, owners and dependencies;
# lintian; man renders every manual page; then unpacks them into a scratch root and
# starts the installed program there: it must bind the installed printer-port library
# through its RUNPATH. On a machine without a printer port that library cannot
# initialise, so the driver error box shows and the program ends with exit code 0.
# Packages for another architecture are checked the same way; their program starts
# through the kernel's binfmt_misc entry for it.
# Usage: check_packages.sh TOLVANE_DEB TOLVANE_VIRTUAL_DEB
set -euo pipefail
main=$1
virtual=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Every entry owned by root, directories 0755, files 0644 or 0755, nothing else.
for deb in "$main" "$virtual"; do
  odd=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || $1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/')
  [ -z "$odd" ] || fail "$(basename "$deb") has entries of the wrong owner or mode:"$'\n'"$odd"
  [ -z "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$')" ] \
    || fail "$(basename "$deb") has maintainer scripts"
done

# lintian: no error and no warning; the packages' own overrides are honoured.
lintian --fail-on error,warning --tag-display-limit 0 "$main" "$virtual" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log"; fail "lintian finds errors or warnings"; }

# Every manual page of packaging/man is packaged, gzipped, and renders without a warning.
root=$work/root
dpkg-deb -x "$main" "$root"
dpkg-deb -x "$virtual" "$root"
pages=("$source_dir"/packaging/man/*.1)
for page in "${pages[@]}"; do
  installed=$root/usr/share/man/man1/$(basename "$page").gz
  [ -f "$installed" ] || fail "$(basename "$page") is in no package"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$installed" >"$work/page.txt" 2>"$work/page.err" \
    || fail "man cannot render $(basename "$page")"
  [ ! -s "$work/page.err" ] || { cat "$work/page.err"; fail "man warns about $(basename "$page")"; }
  grep -q '^NAME' "$work/page.txt" || fail "$(basename "$page") renders without a NAME section"
done
for program in "$root"/usr/bin/*; do
  [ -f "$root/usr/share/man/man1/$(basename "$program").1.gz" ] \
    || fail "$(basename "$program") has no manual page"
done

contents=$(dpkg-deb -c "$main" | awk '{print $6}')
for path in ./usr/bin/tolvane ./usr/bin/tolvane-ports ./usr/lib/tolvane/libWinIo.so \
            ./usr/share/applications/tolvane.desktop ./usr/share/icons/hicolor/scalable/apps/tolvane.svg \
            ./usr/lib/systemd/user/tolvane.service ./usr/lib/udev/rules.d/60-tolvane.rules; do
  grep -qx "$path" <<<"$contents" || fail "$path missing from $(basename "$main")"
done
grep -qE '^\./usr/share/man/man1/tolvane-ports\.1(\.gz)?$' <<<"$contents" || fail "tolvane-ports.1 missing"
virtual_contents=$(dpkg-deb -c "$virtual" | awk '{print $6}')
for path in ./usr/lib/tolvane/virtual/libWinIo.so ./usr/bin/tolvane-relaybox ./usr/bin/tolvane-vport \
            ./usr/bin/tolvane-virtual; do
  grep -qx "$path" <<<"$virtual_contents" || fail "$path missing from $(basename "$virtual")"
done
if grep -E '^\./(usr/)?lib(64|/[^/]+-linux-gnu)?/libWinIo\.so' <<<"$contents$virtual_contents"; then
  fail "a libWinIo.so in a system library directory"
fi

depends=$(dpkg-deb -f "$main" Depends)
for dependency in libqt6widgets6 libqt6gui6 libqt6core6 libqt6sql6 libqt6sql6-sqlite qt6-qpa-plugins \
                  fonts-wqy-microhei libgpiod2 libftdi1-2 libnova-0.16-0; do
  grep -q "$dependency" <<<"$depends" || fail "tolvane does not depend on $dependency: $depends"
done
grep -q '^tolvane ' <<<"$(dpkg-deb -f "$virtual" Depends | tr ',' '\n' | sed 's/^ //')" \
  || fail "tolvane-virtual does not depend on tolvane"

runpath=$(readelf -d "$root/usr/bin/tolvane" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/tolvane' ] || fail "unexpected RUNPATH '$runpath'"

"$source_dir/tests/ui/driver_missing.sh" "$root/usr/bin/tolvane" "$root/usr/lib/tolvane/libWinIo.so"
echo "PASS: $(basename "$main") and $(basename "$virtual"): modes, owners, contents, dependencies, lintian and" \
     "${#pages[@]} manual pages right, installed program binds its library"
