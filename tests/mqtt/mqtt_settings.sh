#!/usr/bin/env bash
# The real program, headless with --mqtt and --settings, against a real broker this
# script starts on 127.0.0.1 at a free port. Twenty rounds as a Home Assistant user
# would: relay, all on/off and mode commands; once the broker shows the new outputs
# and the file holds them and the mode, kill -9 (the last round: SIGHUP at once instead); each
# restart, on a port that lost its state as in a power cut, must set exactly the
# byte the port held at the kill and never a bit that was off. Then a save that
# fails (a file size limit makes the write fail with EFBIG): reported on standard
# error and P/error, and SIGTERM ends the program with status 1. And the power-on
# choice set over MQTT decides the next start.
# Usage: mqtt_settings.sh TOLVANE VIRTUAL_WINIO_DIR
set -u
tolvane=$1
winio_dir=$2
source "$(dirname "$0")/../support/process_test.sh"
fail_context() { grep -E "^(Mode|Boxes|Outputs)=" "$settings" 2>/dev/null; tail -n 12 "$work/sent" 2>/dev/null; }

source "$(dirname "$0")/broker.sh"
start_broker
mosquitto_sub -p "$port" -t 'tolvane/#' -v >"$work/all.log" 2>/dev/null &
pids+=($!)

settings=$work/settings.ini
# start ROUND [WRAPPER...]: a program whose port lost its state, started through
# WRAPPER when given; its pid in $program.
start() {
  local round=$1; shift
  : >"$work/all.log"
  "$@" env TOLVANE_VPORT_STATE="$work/$round.state" TOLVANE_VPORT_TRACE="$work/$round.trace" \
    LD_LIBRARY_PATH="$winio_dir" "$tolvane" --headless --mqtt "mqtt://127.0.0.1:$port" --mqtt-node k \
    --settings "$settings" 2>"$work/$round.err" &
  program=$!
  pids+=($program)
  wait_for grep -q '^tolvane/k/status online' "$work/all.log" || fail "round $round: not online"
}
# The bytes written to the data register at 0x378, as two hex digits each.
writes() { awk '$3 == "W" && $4 == "0x378" { print toupper(substr($6, 3)) }' "$work/$1.trace"; }
send() { echo "$1 $2" >>"$work/sent"; mosquitto_pub -p "$port" -t "tolvane/k/$1" -m "$2"; }
hex() { printf '%02X' "$1"; }
shows() { grep -q "^tolvane/k/outputs $1\$" "$work/all.log"; }
file_holds() { grep -q "^Outputs=$1\$" "$settings" && grep -q "^Mode=$mode\$" "$settings"; }
state() { echo "$(hex $byte):$mode"; }
# One more command, to a state the round has not been in (states: the round's so far).
fresh_command() {
  if [ $mode = time_period ]; then
    if ! grep -qx "FF:time_period" <<<"$states"; then send all/set ON; byte=255; return; fi
    if ! grep -qx "00:time_period" <<<"$states"; then send all/set OFF; byte=0; return; fi
    send mode/set manual; mode=manual; byte=0; return
  fi
  for relay in $(seq 8); do
    local bit=$((1 << (8 - relay)))
    grep -qx "$(hex $((byte ^ bit))):manual" <<<"$states" && continue
    if (( byte & bit )); then send "relay/$relay/set" OFF; else send "relay/$relay/set" ON; fi
    byte=$((byte ^ bit))
    return
  done
}

RANDOM=7 # the same rounds every run
byte=0
mode=manual
rounds=20
for round in $(seq "$rounds"); do
  start "$round"
  # The restart: the designed 0, then only bits that were on, ending at the byte.
  restart=$(writes "$round")
  [ "$(echo "$restart" | head -n 1)" = "00" ] || fail "round $round: the restart began with $(echo "$restart" | head -n 1)"
  for written in $restart; do
    (( (16#$written & ~byte) == 0 )) || fail "round $round: the restart wrote $written, the port held $(hex $byte)"
  done
  [ "$(echo "$restart" | tail -n 1)" = "$(hex $byte)" ] \
    || fail "round $round: restarted at $(echo "$restart" | tail -n 1), killed at $(hex $byte)"

  # Three commands, as the mode allows them.
  states=$(state)
  for _ in 1 2 3; do
    pick=$((RANDOM % 10))
    if [ $pick -eq 0 ]; then
      new=$([ $mode = manual ] && echo time_period || echo manual)
      send mode/set "$new"
      mode=$new
      byte=0
    elif [ $pick -le 2 ] || [ $mode = time_period ]; then
      if [ $((RANDOM % 2)) -eq 0 ]; then send all/set ON; byte=255; else send all/set OFF; byte=0; fi
    else
      relay=$((RANDOM % 8 + 1)) bit=$((1 << (8 - relay)))
      if [ $((RANDOM % 2)) -eq 0 ]; then send "relay/$relay/set" ON; byte=$((byte | bit));
      else send "relay/$relay/set" OFF; byte=$((byte & ~bit)); fi
    fi
    states+=$'\n'$(state)
  done
  # Saves land in the order of the changes, so the file holding the last state proves
  # that its save has landed only when the round was in that state just once: until
  # it has, the program may still save an earlier state after the check.
  while [ "$(grep -cx "$(state)" <<<"$states")" -gt 1 ]; do
    fresh_command
    states+=$'\n'$(state)
  done
  wait_for shows "$(hex $byte)" || fail "round $round: the broker never showed $(hex $byte)"
  if [ "$round" -lt "$rounds" ]; then
    wait_for file_holds "$(hex $byte)" || fail "round $round: the file never held $(hex $byte) in $mode mode"
    kill -9 "$program"
    wait "$program" 2>/dev/null
  else
    kill -HUP "$program"
    wait "$program"; code=$?
    [ $code -eq 0 ] || fail "SIGHUP: status $code"
    file_holds "$(hex $byte)" || fail "SIGHUP: the file does not hold $(hex $byte)"
  fi
done
echo "PASS: $rounds restarts after kill -9 and SIGHUP set the byte the port held"

# The power-on choice from Home Assistant's select: kept in the file, and what the
# next start (after kill -9, on a port that lost its state) switches on.
for choice in 0x81:81 off:; do
  value=${choice%%:*} expect=${choice#*:}
  start "power-on-$value"
  send mode/set manual
  send power-on/set "$value"
  wait_for grep -q "^tolvane/k/power-on $value\$" "$work/all.log" || fail "power-on $value not published"
  wait_for grep -q "^PowerOn=$value\$" "$settings" || fail "power-on $value not kept in the file"
  kill -9 "$program"; wait "$program" 2>/dev/null
  start "after-$value"
  restart=$(writes "after-$value" | grep -v '^00$' | tr '\n' ' ')
  [ "$restart" = "${expect:+$expect }" ] || fail "power-on $value: the restart wrote '$restart'"
  kill -9 "$program"; wait "$program" 2>/dev/null
done
echo "PASS: the power-on choice set over MQTT decides the next start"

# A save that fails: the file size limit is below the file's size, and SIGXFSZ is
# ignored (inherited through exec), so the write itself fails.
start full bash -c 'trap "" XFSZ; ulimit -f 2; exec "$@"' limit
before=$(cat "$settings")
send all/set ON
wait_for grep -q '^tolvane/k/error The set-up cannot be saved to ' "$work/all.log" \
  || fail "the failed save was not published on tolvane/k/error"
kill -TERM "$program"
wait "$program"; code=$?
[ $code -eq 1 ] || fail "a set-up not saved: status $code"
grep -q "^tolvane: the last change of the set-up is not saved to $settings: cannot write " "$work/full.err" \
  || fail "the unsaved change at exit is not on standard error"
wait_for grep -q '^tolvane/k/error the last change of the set-up is not saved' "$work/all.log" \
  || fail "the unsaved change at exit is not on tolvane/k/error"
[ "$(cat "$settings")" = "$before" ] || fail "the file changed"
[ "$(find "$work" -name 'settings.ini.tmp-*')" = "" ] || fail "a temporary file was left"
echo "PASS: a failed save is reported and ends the program with status 1"
