# Shared by scripts/soak.sh, bench/startup.sh and tests/ui/driver_missing.sh: a private
# X display, Tolvane on the virtual printer port, its main window and clicks on it, and
# its memory.

SESSION_PIDS=()
TOLVANE_PID=""

# Starts Xvfb on a display nobody uses (Xvfb picks it) and exports DISPLAY.
start_xvfb() {
  local numfile="$1/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  SESSION_PIDS+=($!)
  for _ in $(seq 100); do
    [ -s "$numfile" ] && break
    sleep 0.1
  done
  [ -s "$numfile" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n 1 "$numfile")"
}

# Starts Tolvane in the background on the virtual port, with the state file and trace
# file in $1; further arguments (NAME=value) are added to its environment. Sets
# TOLVANE_PID.
start_tolvane() {
  local dir="$1"; shift
  env TOLVANE_VPORT_STATE="$dir/vport.state" TOLVANE_VPORT_TRACE="$dir/trace" \
      LD_LIBRARY_PATH="$BUILD/winio-virtual" "$@" "$BUILD/app/tolvane" 2>>"$dir/stderr" &
  TOLVANE_PID=$!
  SESSION_PIDS+=("$TOLVANE_PID")
}

# Waits for the main window; sets WINDOW and MENU_HEIGHT (the client area is 426 high).
find_window() {
  WINDOW=$(timeout "${1:-30}" xdotool search --sync --onlyvisible --name '^Tolvane  Ver:1\.1$' \
           | head -n 1) || true
  [ -n "$WINDOW" ] || { echo "the main window did not appear" >&2; return 1; }
  local HEIGHT=""
  eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
  MENU_HEIGHT=$((HEIGHT - 426))
}

# Clicks at client coordinates x y of the main window.
click() {
  xdotool mousemove --window "$WINDOW" "$1" $(($2 + MENU_HEIGHT)) click 1
}

# Resident memory of a process in kB.
rss_kb() {
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status"
}

# Ends one process this session started, and waits for it.
stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Ends what this session started, the newest first (Tolvane before its display).
stop_session() {
  local i
  for ((i = ${#SESSION_PIDS[@]} - 1; i >= 0; i--)); do
    stop_pid "${SESSION_PIDS[i]}"
  done
  SESSION_PIDS=()
}
