#!/usr/bin/env bash
# Start-up and idle figures of Tolvane on the virtual printer port, on a private X
# display: the time from starting the process to the main window's first paint over
# a number of runs, then the resident memory and the CPU use of one process left idle
# in manual mode for a minute. Figures only: a slow machine fails nothing.
#
#   bench/startup.sh [runs] [--idle-seconds N]     (defaults: 10 runs, 60 s idle)
#
# The first paint is seen through Qt's own widget-painting log (category
# qt.widgets.painting), stamped by Qt with the wall-clock time: the first "Drawing"
# of Form1 is its first paint event, the first "Flushing" of Form1 the first finished
# frame handed to the X server. BUILD_DIR chooses the build tree (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/soak/session.sh

runs=10
idle=60
while [ $# -gt 0 ]; do
  case "$1" in
    --idle-seconds) idle=$2; shift 2 ;;
    --idle-seconds=*) idle=${1#*=}; shift ;;
    [0-9]*) runs=$1; shift ;;
    *) echo "usage: $0 [runs] [--idle-seconds N]" >&2; exit 2 ;;
  esac
done

need_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}" python3
build_tree "${BUILD_DIR:-build}"
no_figures_if_emulated "${BUILD_DIR:-build}"
BUILD=$(cd "${BUILD_DIR:-build}" && pwd)

export TZ=UTC # Qt's log stamps are local time; UTC reads them back without doubt
work=$(mktemp -d /tmp/tolvane-bench.XXXXXX)
trap 'stop_session; rm -rf "$work"' EXIT
start_xvfb "$work"

echo "== start-up to first paint, $runs runs"
for run in $(seq "$runs"); do
  log=$work/paint-$run.log
  (
    date +%s%N >"$work/start-$run"
    exec env QT_LOGGING_RULES="qt.widgets.painting.info=true" \
      QT_MESSAGE_PATTERN="%{time yyyy-MM-dd hh:mm:ss.zzz} %{message}" \
      TOLVANE_VPORT_STATE="$work/vport.state" LD_LIBRARY_PATH="$BUILD/winio-virtual" \
      "$BUILD/app/tolvane" 2>"$log"
  ) &
  pid=$!
  for _ in $(seq 1500); do # up to 30 s
    grep -q 'Flushing QRegion.*name="Form1"' "$log" 2>/dev/null && break
    sleep 0.02
  done
  stop_pid "$pid"
  sleep 0.5
done
python3 - "$work" "$runs" <<'EOF'
import datetime as dt, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])

def first(lines, words):
    for line in lines:
        if all(w in line for w in words):
            stamp = dt.datetime.strptime(line[:23], '%Y-%m-%d %H:%M:%S.%f')
            return stamp.replace(tzinfo=dt.timezone.utc).timestamp()
    return None

paint, flush = [], []
for run in range(1, runs + 1):
    start = int(open(f'{work}/start-{run}').read()) / 1e9
    lines = open(f'{work}/paint-{run}.log', errors='replace').read().splitlines()
    p = first(lines, ('Drawing', 'of TForm1', 'name="Form1"'))
    f = first(lines, ('Flushing QRegion', 'name="Form1"'))
    if p is None or f is None:
        print(f'  run {run}: no paint of the main window seen')
        continue
    paint.append((p - start) * 1000)
    flush.append((f - start) * 1000)

def show(name, values):
    if values:
        print(f'  {name}: median {statistics.median(values):.0f} ms, min {min(values):.0f} ms, '
              f'max {max(values):.0f} ms  ({" ".join(f"{v:.0f}" for v in values)})')

show('first paint of the main window', paint)
show('first frame flushed to X     ', flush)
print(f'  {len(paint)} of {runs} runs measured (time stamps to 1 ms)')
EOF

echo "== idle in manual mode, $idle s"
start_tolvane "$work"
find_window
sleep 2 # the first lamp refresh is part of start-up, not of idling
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
rss_start=$(rss_kb "$TOLVANE_PID")
ticks0=$(cpu_ticks "$TOLVANE_PID")
t0=$(date +%s%N)
sleep "$idle"
ticks1=$(cpu_ticks "$TOLVANE_PID")
t1=$(date +%s%N)
rss_end=$(rss_kb "$TOLVANE_PID")
hz=$(getconf CLK_TCK)
awk -v d="$((ticks1 - ticks0))" -v hz="$hz" -v ns="$((t1 - t0))" -v a="$rss_start" -v b="$rss_end" \
  'BEGIN {
     printf "  resident memory: %.1f MB after start-up, %.1f MB after %.0f s idle\n", a / 1024, b / 1024, ns / 1e9
     printf "  CPU while idle: %.2f %% of one core (%d ticks of 1/%d s in %.1f s)\n", 100 * d / hz / (ns / 1e9), d, hz, ns / 1e9
   }'
