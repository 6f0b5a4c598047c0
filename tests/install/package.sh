#!/usr/bin/env bash
# Builds the Debian packages, checks their contents and dependencies, unpacks them
# into a scratch root and starts the installed program there: it must bind the
# installed printer-port library through its RUNPATH. On a machine without a printer
# port that library cannot initialise, so the driver error box shows and the
# program ends with exit code 0.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null) || fail "cpack"
main=$(ls "$work"/out/tolvane_*.deb)
virtual=$(ls "$work"/out/tolvane-virtual_*.deb)

contents=$(dpkg-deb -c "$main" | awk '{print $6}')
for path in ./usr/bin/tolvane ./usr/bin/tolvane-ports ./usr/lib/tolvane/libWinIo.so \
            ./usr/share/applications/tolvane.desktop ./usr/share/icons/hicolor/scalable/apps/tolvane.svg \
            ./usr/lib/systemd/user/tolvane.service; do
  grep -qx "$path" <<<"$contents" || fail "$path missing from $(basename "$main")"
done
grep -qE '^\./usr/share/man/man1/tolvane-ports\.1(\.gz)?$' <<<"$contents" || fail "tolvane-ports.1 missing"
virtual_contents=$(dpkg-deb -c "$virtual" | awk '{print $6}')
for path in ./usr/lib/tolvane/virtual/libWinIo.so ./usr/bin/tolvane-relaybox ./usr/bin/tolvane-vport \
            ./usr/bin/tolvane-virtual; do
  grep -qx "$path" <<<"$virtual_contents" || fail "$path missing from $(basename "$virtual")"
done
if grep -E '^\./(usr/)?lib(64|/x86_64-linux-gnu)?/libWinIo\.so' <<<"$contents$virtual_contents"; then
  fail "a libWinIo.so in a system library directory"
fi

depends=$(dpkg-deb -f "$main" Depends)
for dependency in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins fonts-wqy-microhei; do
  grep -q "$dependency" <<<"$depends" || fail "tolvane does not depend on $dependency: $depends"
done
grep -q '^tolvane ' <<<"$(dpkg-deb -f "$virtual" Depends | tr ',' '\n' | sed 's/^ //')" \
  || fail "tolvane-virtual does not depend on tolvane"

root=$work/root
dpkg-deb -x "$main" "$root"
dpkg-deb -x "$virtual" "$root"
runpath=$(readelf -d "$root/usr/bin/tolvane" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/tolvane' ] || fail "unexpected RUNPATH '$runpath'"

"$source_dir/tests/ui/driver_missing.sh" "$root/usr/bin/tolvane" "$root/usr/lib/tolvane/libWinIo.so"
echo "PASS: packages built, contents and dependencies right, installed program binds its library"
