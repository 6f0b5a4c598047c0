#!/usr/bin/env bash
# One headless Tolvane on the virtual port and a broker on loopback, sent a flood of
# refused commands (default 18,000, relay 9 on) back to back and then one good
# command: the error messages it published for them, and the time from the last
# refused command sent until the good command's relay state arrives (the backlog
# the flood left).
#   bench/mqtt_flood.sh [commands]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/mqtt_common.sh
commands=${1:-18000}
cmake --build "$build" --target tolvane winio_virtual >/dev/null
no_figures_if_emulated "$build"
start_broker
start_instance flood
for _ in $(seq 100); do
  [ "$(timeout 2 mosquitto_sub -p "$port" -t tolvane/flood/relay/1/available -C 1 -W 1 2>/dev/null)" = online ] && break
done
# One subscription for both: it is in once the retained state has come.
mosquitto_sub -p "$port" -t tolvane/flood/error -t tolvane/flood/relay/2/state -v >"$work/seen" 2>/dev/null &
pids+=($!)
for _ in $(seq 500); do grep -q '^tolvane/flood/relay/2/state OFF$' "$work/seen" && break; sleep 0.01; done
{ yes ON | head -n "$commands" || true; } | mosquitto_pub -p "$port" -t tolvane/flood/relay/9/set -l
sent=$(date +%s%N)
mosquitto_pub -p "$port" -t tolvane/flood/relay/2/set -m ON
for _ in $(seq 3000); do grep -q '^tolvane/flood/relay/2/state ON$' "$work/seen" && break; sleep 0.01; done
arrived=$(date +%s%N)
sleep 2 # the last count of error messages not sent comes when its second is over
grep '^tolvane/flood/error ' "$work/seen" | cut -d' ' -f2- >"$work/errors"
lines=$(wc -l <"$work/errors")
counted=$(grep -oE '^[0-9]+ more error messages' "$work/errors" | awk '{ s += $1 } END { print s + 0 }')
echo "flood of $commands refused commands: $lines error messages ($((lines - $(grep -c 'more error messages' "$work/errors")))" \
     "refusals, $counted counted in $(grep -c 'more error messages' "$work/errors") lines);" \
     "good command's state $(( (arrived - sent) / 1000000 )) ms after the flood was sent"
