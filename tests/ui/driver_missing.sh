#!/usr/bin/env bash
# A real start where no port-I/O library can be bound, on a virtual X display: the
# driver error box appears; closed with a key as the operator would, the program
# ends by itself with exit code 0. Where the kernel refuses direct port access, the
# start-up write's error box follows and is closed the same way.
# Usage: driver_missing.sh TOLVANE [LIBRARY] - with LIBRARY, that library file must be
# the one the program found and tried to bind (and which then refused to initialise).
set -u
tolvane=$1
library=${2:-}
workdir=$(mktemp -d)
# The X server picks a free display itself, so tests running side by side never
# share one.
source "$(dirname "$0")/../../scripts/soak/session.sh"
trap 'stop_session; rm -rf "$workdir"' EXIT
start_xvfb "$workdir" || exit 1

# No library on the search path. A working one planted in the current directory
# (PLANT) must not be bound: the loader never searches there.
cd "$workdir"
[ -n "${PLANT:-}" ] && cp "$PLANT" "$workdir/libWinIo.so"
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=xcb LD_DEBUG=${library:+libs} \
  LD_DEBUG_OUTPUT="$workdir/ld" "$tolvane" 2>"$workdir/stderr" &
program=$!

fail() { echo "FAIL: $*"; cat "$workdir/stderr"; kill -9 $program 2>/dev/null; exit 1; }

# Presses Return on every open box with the given title.
press_return_on() {
  for window in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    xdotool key --window "$window" Return 2>/dev/null
  done
}

timeout 15 xdotool search --sync --onlyvisible --name '^错误信息$' >/dev/null \
  || fail "the driver error box did not appear"

# Close the driver box, then the start-up write's error box if the kernel refuses
# the port, until the program has ended by itself. A key pressed before a box takes
# input is lost, so keep pressing while a box is open.
for _ in $(seq 100); do
  kill -0 $program 2>/dev/null || break
  sleep 0.2
  press_return_on '错误信息'
  press_return_on 'Tolvane'
done

for _ in $(seq 50); do kill -0 $program 2>/dev/null || break; sleep 0.1; done
kill -0 $program 2>/dev/null && fail "the program did not end by itself"
wait $program
code=$?
[ $code -eq 0 ] || fail "exit code $code"
grep -q '^tolvane: the port-I/O library is not bound: ' "$workdir/stderr" \
  || fail "standard error does not say why the library is not bound"
if [ -n "$library" ]; then
  bound=$(sed -n 's/.*calling init: \(.*libWinIo\.so\)$/\1/p' "$workdir"/ld.* | head -n 1)
  [ -n "$bound" ] && [ "$(readlink -f "$bound")" = "$(readlink -f "$library")" ] \
    || fail "the program bound '${bound:-no libWinIo.so}', not $library"
fi
echo "PASS: driver error box shown, program ended with exit code 0"
