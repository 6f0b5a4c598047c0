#!/usr/bin/env bash
# Builds the Debian packages under a group-writable umask and checks them with
# check_packages.sh.
# Usage: package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A builder's umask must not reach the packages: a group-writable /usr/lib/tolvane
# would let that group plant the libWinIo.so the program trusts.
umask 002
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
"$(dirname "$0")/check_packages.sh" "$work"/out/tolvane_*.deb "$work"/out/tolvane-virtual_*.deb
