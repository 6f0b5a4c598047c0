#!/usr/bin/env bash
# The window is a module the program loads only when it shows a window. A headless
# Tolvane drives the port without mapping any widget or GUI library; a program whose
# module is missing says so and ends with exit status 1 before it touches the port.
# Usage: window_module.sh TOLVANE VIRTUAL_LIBRARY_FOLDER
set -u
tolvane=$1
libraries=$2
source "$(dirname "$0")/../support/process_test.sh"

export LD_LIBRARY_PATH=$libraries
# The port library makes its state file when it is bound; the trace shows the first
# write, made once the program is up and answers SIGTERM.
TOLVANE_VPORT_STATE=$work/headless.state TOLVANE_VPORT_TRACE=$work/headless.trace \
  "$tolvane" --headless 2>"$work/headless.err" &
pid=$!
pids+=($pid)
wait_for grep -qs ' W ' "$work/headless.trace" || fail "the headless program wrote nothing to the port"
maps=$(cat "/proc/$pid/maps")
for library in libQt6Widgets libQt6Gui libtolvane-desktop; do
  grep -q "$library" <<<"$maps" && fail "a headless program has $library mapped"
done
kill -TERM $pid
wait $pid
status=$?
[ $status -eq 0 ] || fail "the headless program ended with $status on SIGTERM"

# The program alone in a folder of its own: no module beside it.
mkdir -p "$work/bin"
cp "$tolvane" "$work/bin/tolvane"
TOLVANE_VPORT_STATE=$work/window.state QT_QPA_PLATFORM=offscreen timeout 20 "$work/bin/tolvane" 2>"$work/window.err"
status=$?
[ $status -eq 1 ] || fail "without its module the program ended with $status, not 1"
grep -q "^tolvane: the window cannot be shown: .*libtolvane-desktop.so" "$work/window.err" \
  || fail "without its module the program did not say why"
[ -e "$work/window.state" ] && fail "without its module the program touched the port"
echo "PASS: headless without widget libraries; a missing window module said, exit 1"
