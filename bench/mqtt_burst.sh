#!/usr/bin/env bash
# One headless Tolvane on the virtual port and a broker on loopback: relay commands
# sent back to back (default 5,000), and how long a subscriber waits for a state
# while they are carried out.
#   bench/mqtt_burst.sh [commands]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/mqtt_common.sh
cmake --build "$build" --target tolvane winio_virtual bench_mqtt_probe >/dev/null
start_broker
start_instance bench
"$probe" burst "$port" bench "${1:-5000}"
TOLVANE_VPORT_STATE="$work/bench.state" "$build/winio-virtual/tolvane-vport" show | grep -i -E "writes|0x378"
