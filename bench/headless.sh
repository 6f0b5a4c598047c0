#!/usr/bin/env bash
# A headless Tolvane with MQTT and the web page on, on the virtual printer port: the
# time from starting the process to its first port write (from the port's trace), over
# a number of runs, then the resident memory of one instance left idle. Figures only.
#
#   bench/headless.sh [runs] [--idle-seconds N]      (defaults: 10 runs, 30 s idle)
#
# BUILD_DIR chooses the build tree (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/mqtt_common.sh

runs=10
idle=30
while [ $# -gt 0 ]; do
  case "$1" in
    --idle-seconds) idle=$2; shift 2 ;;
    [0-9]*) runs=$1; shift ;;
    *) echo "usage: $0 [runs] [--idle-seconds N]" >&2; exit 2 ;;
  esac
done

need_packages "${BUILD_PACKAGES[@]}" "${MQTT_PACKAGES[@]}" python3
build_tree "$build"
no_figures_if_emulated "$build"
export TZ=UTC # the trace stamps local time; UTC reads it back without doubt
mkdir -m 0700 "$work/run"
start_broker

# run N: one instance, started after the clock is read; its pid in $instance.
run() {
  rm -f "$work/$1.trace"
  # The page's port is found before the clock is read: Python's own start is no
  # part of Tolvane's.
  local web
  web=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  export TOLVANE_VPORT_TRACE="$work/$1.trace" XDG_RUNTIME_DIR="$work/run"
  date +%s%N >"$work/start-$1"
  start_instance "bench$1" --web "127.0.0.1:$web"
  instance=${pids[-1]}
  for _ in $(seq 1500); do # up to 30 s
    grep -q ' W ' "$work/$1.trace" 2>/dev/null && return 0
    sleep 0.02
  done
  echo "run $1: no port write" >&2
  exit 1
}

echo "== start to first port write, $runs runs"
for n in $(seq "$runs"); do
  run "$n"
  if [ "$n" -lt "$runs" ]; then
    kill "$instance"
    wait "$instance" 2>/dev/null || true
  fi
done
python3 - "$work" "$runs" <<'EOF'
import datetime as dt, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
ms = []
for n in range(1, runs + 1):
    start = int(open(f"{work}/start-{n}").read()) / 1e9
    first = next(line for line in open(f"{work}/{n}.trace") if " W " in line)
    stamp = dt.datetime.strptime(first[:26], "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=dt.timezone.utc)
    ms.append((stamp.timestamp() - start) * 1000)
print("start to first port write: median %.0f ms (%.0f-%.0f ms over %d runs)"
      % (statistics.median(ms), min(ms), max(ms), runs))
EOF
sleep "$idle"
echo "resident memory after $idle s idle: $(awk '/^VmRSS/ { printf "%.1f MB", $2 / 1024 }' "/proc/$instance/status")"
