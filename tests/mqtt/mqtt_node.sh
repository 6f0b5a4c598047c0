#!/usr/bin/env bash
# The real program, headless on the virtual printer port, against a real broker that
# this script starts on 127.0.0.1 at a free port: two instances given one node name
# and started together, ten times (exactly one holds the name, takes the command and
# publishes the relay states; the other never publishes one), and a retired node's
# retained topics emptied with --mqtt-forget while another node's stay.
# Usage: mqtt_node.sh TOLVANE VIRTUAL_WINIO_DIR
set -u
tolvane=$1
winio_dir=$2
source "$(dirname "$0")/../support/process_test.sh"

source "$(dirname "$0")/broker.sh"
start_broker
mosquitto_sub -p "$port" -t 'tolvane/#' -v >"$work/all.log" 2>/dev/null &
pids+=($!)

# One instance: its own virtual port state file and trace. start NAME NODE
start() {
  TOLVANE_VPORT_STATE="$work/$1.state" TOLVANE_VPORT_TRACE="$work/$1.trace" \
    LD_LIBRARY_PATH="$winio_dir" "$tolvane" --headless --mqtt "mqtt://127.0.0.1:$port" \
    --mqtt-node "$2" 2>"$work/$1.err" &
  pids+=($!)
  eval "pid_$1=$!"
}
has_line() { grep -q -- "$2" "$work/$1" 2>/dev/null; }
away() { grep -l "this one keeps away" "$work/$1a.err" "$work/$1b.err" 2>/dev/null | wc -l; }
one_away() { [ "$(away "$1")" -ge 1 ]; }
# Writes of relay 1 on (0x80) to the data register at 0x378.
switched() { awk '$3 == "W" && $4 == "0x378" && $6 == "0x80"' "$work/$1.trace" 2>/dev/null | wc -l; }

for i in $(seq 10); do
  node=twin$i
  start "${node}a" "$node"
  start "${node}b" "$node"
  wait_for has_line all.log "^tolvane/$node/status online" || fail "round $i: no instance holds $node"
  wait_for one_away "$node" || fail "round $i: neither instance keeps away"
  mosquitto_pub -p "$port" -t "tolvane/$node/relay/1/set" -m ON
  wait_for has_line all.log "^tolvane/$node/relay/1/state ON" || fail "round $i: the command was not carried out"
  [ "$(away "$node")" -eq 1 ] || fail "round $i: $(away "$node") instances keep away"
  holder=${node}a other=${node}b
  has_line "${node}a.err" "this one keeps away" && { holder=${node}b; other=${node}a; }
  [ "$(switched "$holder")" -eq 1 ] || fail "round $i: the holder switched relay 1 $(switched "$holder") times"
  [ "$(switched "$other")" -eq 0 ] || fail "round $i: the instance that keeps away took the command"
  # The holder's eight states once, then relay 1 on; nothing from the other one.
  states=$(grep -c "^tolvane/$node/relay/[1-8]/state " "$work/all.log")
  [ "$states" -eq 9 ] || fail "round $i: $states relay states published, not 9"
  [ "$(grep -c "^tolvane/$node/status " "$work/all.log")" -eq 1 ] || fail "round $i: the status was published more than once"
  eval "kill -TERM \$pid_${node}a \$pid_${node}b"
  wait_for has_line all.log "^tolvane/$node/status offline" || fail "round $i: the holder did not say offline at its end"
done
echo "PASS: two instances with one node name started together 10 times: one holds it, the other publishes nothing"

# --mqtt-forget: a retired node's retained topics (its discovery with a relay's pulse
# button, states, status, and a retained command someone left) are emptied; another
# node's stay.
start old old
start keep keep
for n in old keep; do
  wait_for has_line all.log "^tolvane/$n/relay/8/available online" || fail "$n did not come online"
done
mosquitto_pub -p "$port" -t tolvane/old/relay/1/pulse_ms/set -m 500
wait_for has_line all.log '^tolvane/old/state .*"pulseMs":500' || fail "old did not take relay 1's pulse length"
kill -TERM "$pid_old"
wait "$pid_old"
mosquitto_pub -p "$port" -t tolvane/old/relay/1/set -m ON -r
# kept COUNT TOPIC...: the first COUNT retained messages of the topics and then of
# "marker" (the broker sends them in that order), less the marker's: nothing when
# only the marker is kept. No waiting: it ends at the COUNTth message.
mosquitto_pub -p "$port" -t marker -m end -r
kept() {
  local count=$1 args=()
  shift
  for topic in "$@" marker; do args+=(-t "$topic"); done
  timeout 10 mosquitto_sub -p "$port" "${args[@]}" --retained-only -v -C "$count" -W 5 2>/dev/null \
    | sed '/^marker end$/,$d'
}
# 30 of the node (the whole box's state and the pulse button among them) and the command.
[ "$(kept 32 'tolvane/old/#' 'homeassistant/+/old/#' | wc -l)" -eq 31 ] || fail "old's retained topics are not there to forget"
LD_LIBRARY_PATH="$winio_dir" "$tolvane" --mqtt "mqtt://127.0.0.1:$port" --mqtt-node old --mqtt-forget \
  >"$work/forget.out" 2>"$work/forget.err"
code=$?
[ $code -eq 0 ] || fail "--mqtt-forget ended with $code"
grep -q "^tolvane: MQTT: node old forgotten on mqtt://127.0.0.1:$port: 31 retained topics emptied$" "$work/forget.out" \
  || fail "--mqtt-forget said: $(cat "$work/forget.out")"
left=$(kept 1 'tolvane/old/#' 'homeassistant/+/old/#' | tr '\n' ' ')
[ -z "$left" ] || fail "retained after --mqtt-forget: $left"
[ "$(kept 3 tolvane/keep/status homeassistant/switch/keep/relay1/config | wc -l)" -eq 2 ] \
  || fail "another node's retained topics went too"
echo "PASS: --mqtt-forget empties a retired node's retained topics and no other node's"

# No broker there: said on standard error, status 1, and no port touched.
closed=$(free_port)
TOLVANE_VPORT_TRACE="$work/forget-nobroker.trace" LD_LIBRARY_PATH="$winio_dir" "$tolvane" \
  --mqtt "mqtt://127.0.0.1:$closed" --mqtt-node old --mqtt-forget 2>"$work/forget-nobroker.err"
code=$?
[ $code -eq 1 ] || fail "--mqtt-forget without a broker ended with $code"
grep -q "^tolvane: MQTT: --mqtt-forget: mqtt://127.0.0.1:$closed: cannot reach it" "$work/forget-nobroker.err" \
  || fail "--mqtt-forget without a broker said: $(cat "$work/forget-nobroker.err")"
[ ! -s "$work/forget-nobroker.trace" ] || fail "--mqtt-forget touched the port"
echo "PASS: --mqtt-forget without a broker: status 1, said why"
