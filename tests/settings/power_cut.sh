#!/usr/bin/env bash
# Power cuts against the kept set-up, on the real program driven through its web page:
# with relays 3 and 5 on, relay 3 is switched off (or relay 2 on), the program is
# killed 0, 1 or 5 ms after the answer came, as a power cut would end it, and started
# again on a port that is all off, as after a cut. No relay that was off at the kill
# may be on after the restart. Then the same with the settings on a full disk (a small
# tmpfs, so root only, shared with the history kept beside the settings): the change
# cannot be saved, the disk is freed, and the kill comes that long after the save has
# been tried again.
# usage: power_cut.sh TOLVANE VIRTUAL_WINIO_DIR
set -u
tolvane=$1 winio_dir=$2
# A private mount namespace for the full disk, so that nothing is mounted elsewhere.
if [ "$(id -u)" = 0 ] && [ -z "${POWER_CUT_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private env POWER_CUT_NAMESPACE=1 bash "$0" "$@"
fi
source "$(dirname "$0")/../support/process_test.sh"
web=$(dirname "$0")/../support/tolvane_web.py
mkdir -m 700 "$work/run"
trap 'umount "$work/disk" 2>/dev/null; cleanup' EXIT

# start NAME SETTINGS: the program on a port of its own that starts all off; its pid
# in pid, its web port in port.
start() {
  port=$(free_port)
  (exec env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$winio_dir" XDG_RUNTIME_DIR="$work/run" \
    TOLVANE_VPORT_STATE="$work/$1.state" TOLVANE_VPORT_TRACE="$work/$1.trace" \
    "$tolvane" --headless --settings "$2" --web "127.0.0.1:$port" 2>"$work/$1.err") &
  pid=$!
  pids+=("$pid")
  wait_for grep -q ' R 0x378 ' "$work/$1.trace" 2>/dev/null || fail "$1 did not start"
}
api() { python3 "$web" "$work/run/tolvane/web-$port.url" "$@"; }
# The relays the file brings back on, as a number.
kept() { echo $((16#$(sed -n 's/^Outputs=//p' "$1" 2>/dev/null || echo 0))); }
kept_is() { [ "$(kept "$1")" = "$2" ]; }
# The last byte written to the data register.
last_write() { echo $((16#$(awk '$3 == "W" && $4 == "0x378" { v = $6 } END { print substr(v ? v : "0x0", 3) }' "$work/$1.trace"))); }

# run CASE SETTINGS ACTION DELAY [full]
run() {
  local name=$1 settings=$2 action=$3 delay=$4 full=${5:-} relay on expected
  case $action in
    off) relay=3 on=false expected=$((0x08)) ;;
    on) relay=2 on=true expected=$((0x68)) ;;
  esac
  start "$name-a" "$settings"
  wait_for api GET /api/state >/dev/null 2>&1 || fail "$name: the page did not answer"
  for r in 3 5; do api POST "/api/relay/$r" '{"on": true}' >/dev/null; done
  wait_for kept_is "$settings" $((0x28)) || fail "$name: relays 3 and 5 on were not saved"
  if [ -z "$full" ]; then
    answer=$(api POST "/api/relay/$relay" "{\"on\": $on}" --kill "$pid" --after "$delay")
  else
    dd if=/dev/zero of="$work/disk/filler" bs=1k 2>/dev/null
    answer=$(api POST "/api/relay/$relay" "{\"on\": $on}")
    wait_for grep -q 'cannot be saved' "$work/$name-a.err" || fail "$name: the failed save was not said"
    rm "$work/disk/filler"
    wait_for kept_is "$settings" $((expected & 0x28)) || fail "$name: the save was not tried again"
    sleep "0.00$delay"
    kill -9 "$pid"
  fi
  [ "$answer" = "200 $expected" ] || fail "$name: the command was answered $answer"
  wait "$pid" 2>/dev/null
  start "$name-b" "$settings"
  local restarted
  restarted=$(last_write "$name-b")
  kill -9 "$pid"
  (( (restarted & ~expected) == 0 )) \
    || fail "$name: restarted with $(printf 0x%02X "$restarted"), on where $(printf 0x%02X "$expected") was off at the kill"
  echo "ok: $name: $(printf 0x%02X "$expected") at the kill, $(printf 0x%02X "$restarted") after the restart"
}

for action in off on; do
  for delay in 0 1 5; do
    for try in 1 2 3; do
      run "$action-$delay-ms-$try" "$work/$action-$delay-$try.ini" "$action" "$delay"
    done
  done
done
if [ "$(id -u)" = 0 ]; then
  mkdir "$work/disk"
  mount -t tmpfs -o size=512k tolvane-full-disk "$work/disk" || fail "no tmpfs for the full disk"
  for action in off on; do
    for delay in 0 1 5; do
      rm -f "$work/disk/"*
      run "full-disk-$action-$delay-ms" "$work/disk/settings.ini" "$action" "$delay" full
    done
  done
else
  echo "the full disk rows need root: not run"
fi
echo "PASS: no relay that was off at the kill is on after the restart"
