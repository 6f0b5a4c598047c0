#!/usr/bin/env bash
# The switching history of the real program, read back with the sqlite3 command as
# the docs show it. One case a run:
#   places      where the history is kept for each way of starting, and nowhere for a
#               plain start or with --no-history
#   causes      the page's commands with their session, the restore and the end
#   power-cut   killed at random moments after a command: the file opens, passes
#               SQLite's check, and tells an unbroken story up to the kill
#   full-disk   the disk fills up under a running program (root: a small tmpfs): said
#               once, and the program runs on and ends well
#   held        a second program on the same file: said once, on standard error and on
#               the broker, and it runs on
# usage: history_program.sh CASE TOLVANE VIRTUAL_WINIO_DIR
set -u
case=$1 tolvane=$2 winio_dir=$3
if [ "$case" = full-disk ] && [ "$(id -u)" = 0 ] && [ -z "${HISTORY_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private env HISTORY_NAMESPACE=1 bash "$0" "$@"
fi
source "$(dirname "$0")/../support/process_test.sh"
web=$(dirname "$0")/../support/tolvane_web.py
mkdir -m 700 "$work/run" "$work/home"

# start NAME ARGUMENTS...: the program on a port of its own, headless, with its page;
# its pid in pid, its web port in port.
start() {
  local name=$1
  shift
  port=$(free_port)
  (exec env HOME="$work/home" XDG_CONFIG_HOME= XDG_STATE_HOME= XDG_RUNTIME_DIR="$work/run" \
    LD_LIBRARY_PATH="$winio_dir" TOLVANE_VPORT_STATE="$work/$name.state" TOLVANE_VPORT_TRACE="$work/$name.trace" \
    "$tolvane" --headless --web "127.0.0.1:$port" "$@" 2>"$work/$name.err") &
  pid=$!
  pids+=("$pid")
  wait_for grep -q ' R 0x378 ' "$work/$name.trace" 2>/dev/null || fail "$name did not start"
  wait_for test -e "$work/run/tolvane/web-$port.url" || fail "$name: no login address"
}
api() { python3 "$web" "$work/run/tolvane/web-$port.url" "$@"; }
# stop: SIGTERM, as a service manager ends it; the exit status must be 0.
stop() {
  kill -TERM "$pid"
  wait "$pid"
  local status=$?
  [ $status = 0 ] || fail "ended with exit status $status"
}
# rows FILE: each entry as before after cause detail, oldest first (outputs in hex).
rows() {
  sqlite3 -readonly -separator ' ' "$1" "select printf('%02x', before), printf('%02x', after), cause, detail
    from changes order by at_ms, id"
}

case $case in
places)
  # Each line: the options, and the file the history must be in ("-" for none).
  while read -r name file options; do
    mkdir -p "$work/$name"
    eval "start $name $options"
    stop
    if [ "$file" = - ]; then
      found=$(find "$work/home" "$work/$name" -name '*.sqlite*')
      [ -z "$found" ] || fail "$name: a history was kept: $found"
    else
      file=$(eval echo "$file")
      [ "$(stat -c %a "$file")" = 600 ] || fail "$name: $file is not 0600"
      [ "$(stat -c %a "$(dirname "$file")")" = 700 ] || [ "$name" != remember ] || fail "$name: its folder is not 0700"
      [ "$(rows "$file" | awk '{ print $3 }' | tr '\n' ' ')" = "start end " ] \
        || fail "$name: $file holds $(rows "$file")"
    fi
    echo "ok: $name"
  done <<'CASES'
plain - 
no-history - --settings "$work/no-history/a.ini" --no-history
settings $work/settings/shop.history.sqlite --settings "$work/settings/shop.ini"
remember $work/home/.local/state/tolvane/history.sqlite --remember
named $work/named/new/folder/h.sqlite --history "$work/named/new/folder/h.sqlite"
CASES
  ;;
causes)
  start causes --settings "$work/s.ini" --power-on 0x81
  api POST /api/relay/3 '{"on": true}' >/dev/null
  api POST /api/relay/3 '{"on": true}' >/dev/null # no change: no entry
  api POST /api/relays '{"off": [1, 8]}' >/dev/null
  stop
  expected="00 00 start Tolvane started and wrote every relay off
00 81 restore $work/s.ini
81 a1 web session 1 from 127.0.0.1
a1 20 web session 3 from 127.0.0.1
20 20 end Tolvane ended; the relays stay as they are"
  [ "$(rows "$work/s.history.sqlite")" = "$expected" ] || fail "the history holds
$(rows "$work/s.history.sqlite")"
  # Each moment with its offset: the local time of the machine.
  sqlite3 -readonly "$work/s.history.sqlite" "select offset_s from changes" | sort -u | grep -qx "$(date +%z | awk '{ h = substr($0, 2, 2); m = substr($0, 4, 2); s = (h * 3600 + m * 60); print (substr($0, 1, 1) == "-" ? -s : s) }')" \
    || fail "the offsets are not the machine's"
  echo "ok: the page's commands, the restore and the end"
  ;;
power-cut)
  history=$work/h.sqlite
  for round in $(seq 10); do
    start "round-$round" --history "$history"
    for relay in $(shuf -i 1-8 -n 3); do
      api POST "/api/relay/$relay" '{"toggle": true}' >/dev/null
    done
    api POST /api/relay/$(shuf -i 1-8 -n 1) '{"toggle": true}' --kill "$pid" --after "$(shuf -i 0-5 -n 1)" >/dev/null
    wait "$pid" 2>/dev/null
    [ "$(sqlite3 "$history" 'pragma integrity_check')" = ok ] || fail "round $round: the file fails SQLite's check"
  done
  # Every entry starts from the one before it; each start from the port all off.
  rows "$history" | awk '
    $3 == "start" { if ($1 != "00" || $2 != "00") bad = bad "\n" $0; last = $2; next }
    $1 != last { bad = bad "\n" $0 } { last = $2 }
    END { if (bad) { print "broken at:" bad; exit 1 } }' || fail "the story is broken"
  starts=$(rows "$history" | grep -c ' start ')
  changes=$(rows "$history" | grep -c ' web ')
  [ "$starts" = 10 ] || fail "$starts starts recorded, not 10"
  # Of each round's four changes, the last may be cut off with the program.
  [ "$changes" -ge 30 ] || fail "only $changes of 40 changes recorded"
  grep -h 'switching history' "$work"/*.err && fail "a start found the file unusable"
  echo "ok: 10 kills, $changes of 40 changes kept, the file sound"
  ;;
full-disk)
  if [ "$(id -u)" != 0 ]; then
    echo "the full disk needs root for its tmpfs: not run"
    exit 0
  fi
  mkdir "$work/disk"
  mount -t tmpfs -o size=256k tolvane-full-disk "$work/disk" || fail "no tmpfs for the full disk"
  trap 'umount "$work/disk" 2>/dev/null; cleanup' EXIT
  start full --history "$work/disk/h.sqlite"
  api POST /api/relay/1 '{"on": true}' >/dev/null
  dd if=/dev/zero of="$work/disk/filler" bs=1k 2>/dev/null
  for i in $(seq 80); do
    answer=$(api POST /api/relay/2 '{"toggle": true}')
    [ "${answer%% *}" = 200 ] || fail "command $i on a full disk answered $answer"
    grep -q 'cannot be written' "$work/full.err" && break
  done
  grep -q 'cannot be written' "$work/full.err" || fail "a full disk was never said"
  for i in $(seq 5); do api POST /api/relay/3 '{"toggle": true}' >/dev/null; done
  stop
  [ "$(grep -c 'switching history' "$work/full.err")" = 1 ] || fail "the full disk was not said once"
  rm "$work/disk/filler"
  [ "$(sqlite3 "$work/disk/h.sqlite" 'pragma integrity_check')" = ok ] || fail "the file fails SQLite's check"
  echo "ok: $(cat "$work/full.err")"
  ;;
held)
  source "$(dirname "$0")/../mqtt/broker.sh"
  broker_port=$port
  start_broker
  timeout 10 mosquitto_sub -p "$broker_port" -t tolvane/second/error -C 1 >"$work/error.mqtt" 2>/dev/null &
  subscriber=$!
  start first --history "$work/h.sqlite"
  first=$pid first_port=$port
  sleep 0.2 # the subscription is in
  start second --history "$work/h.sqlite" --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-node second
  wait "$subscriber"
  grep -q "$work/h.sqlite cannot be kept" "$work/error.mqtt" || fail "the broker heard: $(cat "$work/error.mqtt")"
  answer=$(api POST /api/relay/4 '{"on": true}')
  [ "$answer" = "200 16" ] || fail "the second program answered $answer"
  stop
  [ "$(grep -c 'switching history' "$work/second.err")" = 1 ] || fail "the second program did not say it once"
  grep -q "$work/h.sqlite cannot be kept" "$work/second.err" || fail "the second program said: $(cat "$work/second.err")"
  pid=$first port=$first_port
  api POST /api/relay/5 '{"on": true}' >/dev/null
  stop
  [ "$(rows "$work/h.sqlite" | awk '{ print $1 $2 $3 }' | tr '\n' ' ')" = "0000start 0008web 0808end " ] \
    || fail "the first program's history holds $(rows "$work/h.sqlite")"
  echo "ok: $(cat "$work/second.err")"
  ;;
*)
  fail "no case $case"
  ;;
esac
echo PASS
