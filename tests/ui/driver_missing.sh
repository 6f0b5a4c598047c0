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
trap 'kill $xvfb 2>/dev/null; rm -rf "$workdir"' EXIT

export DISPLAY=:$((90 + RANDOM % 400))
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# No library on the search path. A working one planted in the current directory
# (PLANT) must not be bound: the loader never searches there.
cd "$workdir"
[ -n "${PLANT:-}" ] && cp "$PLANT" "$workdir/libWinIo.so"
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=xcb LD_DEBUG=${library:+libs} \
  LD_DEBUG_OUTPUT="$workdir/ld" "$tolvane" 2>"$workdir/stderr" &
program=$!

close_box() { # $1: window title
  local window
  window=$(timeout 15 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1) || return 1
  sleep 0.3
  xdotool key --window "$window" Return 2>/dev/null
}

fail() { echo "FAIL: $*"; cat "$workdir/stderr"; kill -9 $program 2>/dev/null; exit 1; }

close_box '错误信息' || fail "the driver error box did not appear"

# The start-up write may raise the port error; its box is closed too.
for _ in $(seq 30); do
  kill -0 $program 2>/dev/null || break
  if xdotool search --onlyvisible --name '^Tolvane$' >/dev/null 2>&1; then
    close_box 'Tolvane'
  fi
  sleep 0.2
done

for _ in $(seq 50); do kill -0 $program 2>/dev/null || break; sleep 0.1; done
kill -0 $program 2>/dev/null && fail "the program did not end by itself"
wait $program
code=$?
[ $code -eq 0 ] || fail "exit code $code"
if [ -n "$library" ]; then
  grep -q "calling init: $(readlink -f "$library")\$" "$workdir"/ld.* \
    || fail "the program did not bind $library"
fi
echo "PASS: driver error box shown, program ended with exit code 0"
