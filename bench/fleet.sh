#!/usr/bin/env bash
# A fleet of headless Tolvane instances, each on a virtual port of its own, all in the
# group "fleet" on one broker: the time from one group command until every instance's
# relay state shows it (over ROUNDS commands, default 100), then the CPU use and the
# resident memory of each instance left idle for IDLE seconds (default 60).
#   bench/fleet.sh N [ROUNDS] [IDLE]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/mqtt_common.sh
instances=${1:?usage: bench/fleet.sh N [ROUNDS] [IDLE]}
rounds=${2:-100}
idle=${3:-60}
cmake --build "$build" --target tolvane winio_virtual bench_mqtt_probe >/dev/null
no_figures_if_emulated "$build"
start_broker
for i in $(seq "$instances"); do start_instance "box$i" --mqtt-group fleet; done
instance_pids=("${pids[@]:1}")
"$probe" fleet "$port" "$instances" "$rounds"

# CPU: user + system ticks over the idle time; memory: resident set at its end.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
declare -A before
for pid in "${instance_pids[@]}"; do before[$pid]=$(ticks "$pid"); done
sleep "$idle"
hz=$(getconf CLK_TCK)
for pid in "${instance_pids[@]}"; do
  echo "$(( $(ticks "$pid") - ${before[$pid]} )) $(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")"
done | awk -v hz="$hz" -v idle="$idle" -v n="$instances" '
  { cpu = 100 * $1 / hz / idle; rss = $2 / 1024; cs += cpu; rs += rss
    if (cpu > cmax) cmax = cpu; if (rss > rmax) rmax = rss }
  END { printf "idle, %d instances, %d s: CPU per instance mean %.3f %% max %.3f %% of a core; RSS mean %.1f MB max %.1f MB\n",
               n, idle, cs / n, cmax, rs / n, rmax }'
