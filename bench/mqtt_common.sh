# Shared by the MQTT benchmarks: a throw-away broker on 127.0.0.1 and headless Tolvane
# instances on virtual ports, all in $work and ended on exit.
source scripts/common.sh
build=${BUILD_DIR:-build}
tolvane=$build/app/tolvane
probe=$build/bench/bench_mqtt_probe
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done # some have ended already
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_broker() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\nmax_queued_messages 10000\nset_tcp_nodelay true\n' \
    "$port" >"$work/broker.conf"
  mosquitto -c "$work/broker.conf" &
  pids+=($!)
  for _ in $(seq 100); do mosquitto_pub -p "$port" -t probe -n 2>/dev/null && return 0; sleep 0.05; done
  echo "the broker did not start" >&2
  exit 1
}

# start_instance NAME [OPTIONS...]: headless, its own virtual port state file.
start_instance() {
  local name=$1; shift
  TOLVANE_VPORT_STATE="$work/$name.state" LD_LIBRARY_PATH="$build/winio-virtual" \
    "$tolvane" --headless --mqtt "mqtt://127.0.0.1:$port" --mqtt-node "$name" "$@" 2>>"$work/$name.err" &
  pids+=($!)
}
