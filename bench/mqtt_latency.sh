#!/usr/bin/env bash
# One headless Tolvane on the virtual port and a broker on loopback: the time from a
# relay command published to the data register written (median, p99 over the given
# number of commands, default 1,000), and from that write to the relay state
# received; then a burst of commands sent back to back (default 5,000) and the
# longest wait for a state while they are carried out.
#   bench/mqtt_latency.sh [commands] [burst]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/mqtt_common.sh
cmake --build "$build" --target tolvane winio_virtual bench_mqtt_probe >/dev/null
no_figures_if_emulated "$build"
start_broker
start_instance bench
for _ in $(seq 100); do [ -s "$work/bench.state" ] && break; sleep 0.05; done
"$probe" latency "$port" bench "$work/bench.state" "${1:-1000}"
"$probe" burst "$port" bench "${2:-5000}"
