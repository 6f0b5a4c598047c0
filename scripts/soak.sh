#!/usr/bin/env bash
# Soak run of Tolvane on the virtual printer port, on a private X display. For half the
# time it plays the running light at 200 ms; for the other half it runs the weekly
# schedule with its default pages on a clock set to just before 17:00 on a Wednesday,
# while the port fails every write for 2 s every 10 s ("tolvane-vport fail write") and
# nobody closes the error box. The port trace (every tick on time, faults or not), the
# one error box left open and the process's memory are checked afterwards.
#
#   scripts/soak.sh [seconds]      (default 600; the two halves run one after the other)
#
# SOAK_BUILD_DIR chooses the build tree (default build), SOAK_KEEP=1 keeps the work
# folder (it is always kept when a check fails). SOAK_PATTERN ("E0 70 38 1C 0E 07")
# and SOAK_OFFSETS ("0 2 5 7 9 12 65 120") replace what the checks expect.
# SOAK_FAULT_EVERY (10) and SOAK_FAULT_SECONDS (2) set the faults; SOAK_FAULT_EVERY=0
# runs the schedule without them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/soak/session.sh

total=${1:-600}
if ! [[ "$total" =~ ^[0-9]+$ ]] || [ "$total" -lt 20 ]; then
  echo "usage: $0 [seconds, at least 20]" >&2
  exit 2
fi

need_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_PACKAGES[@]}" faketime python3
build_tree "${SOAK_BUILD_DIR:-build}"
BUILD=$(cd "${SOAK_BUILD_DIR:-build}" && pwd)
FAKETIME_LIB=$(dpkg -L libfaketime | grep '/libfaketime\.so\.1$' | head -n 1)

VPORT_TOOL=$BUILD/winio-virtual/tolvane-vport
FAULT_EVERY=${SOAK_FAULT_EVERY:-10}
FAULT_SECONDS=${SOAK_FAULT_SECONDS:-2}
export TZ=UTC # the trace's local times and the shifted clock read the same everywhere
work=$(mktemp -d /tmp/tolvane-soak.XXXXXX)
passed=0
failed=0
began=$(date +%s)

keep() {
  [ "$failed" -gt 0 ] || [ -n "${SOAK_KEEP:-}" ]
}

finish() {
  stop_session
  keep || rm -rf "$work"
}
trap finish EXIT

# A marker line in the trace, in order with the library's own lines.
mark() {
  echo "# $1 $(date '+%F %T.%6N')" >>"$trace"
}

# Waits up to $2 seconds for a data-register write after the marker $1.
wait_for_write() {
  local _
  for _ in $(seq $(($2 * 10))); do
    awk -v m="# $1 " 'index($0, m) == 1 { seen = 1; next } seen && / W 0x378 / { found = 1 }
                      END { exit !found }' "$trace" && return 0
    sleep 0.1
  done
  echo "no port write after \"$1\": the click did not reach Tolvane" >&2
  return 1
}

# Lets Tolvane run for $1 seconds, sampling its memory once a second into $2.
run_for() {
  local start second ms
  start=$(date +%s%N)
  for ((second = 1; second <= $1; second++)); do
    ms=$(((start + second * 1000000000 - $(date +%s%N)) / 1000000))
    [ "$ms" -le 0 ] || sleep "$((ms / 1000)).$(printf %03d $((ms % 1000)))"
    if ! kill -0 "$TOLVANE_PID" 2>/dev/null; then
      ended_early "$second"
      return 1
    fi
    echo "$second $(rss_kb "$TOLVANE_PID")" >>"$2"
  done
}

# Says how Tolvane ended before its time, with the end of what it printed.
ended_early() {
  local status=0 how
  wait "$TOLVANE_PID" || status=$?
  TOLVANE_PID=""
  how="exit status $status"
  [ "$status" -le 128 ] || how="killed by signal $((status - 128))"
  xdpyinfo >/dev/null 2>&1 || how="$how; the X server is gone too"
  echo "Tolvane ended after $1 s of the $phase run ($how); the end of its output:"
  tail -n 5 "$dir/stderr" | sed 's/^/    /'
}

count() {
  if [ "$1" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
}

check() {
  local status=0
  python3 scripts/soak/check.py "$@" || status=$?
  count "$status"
}

# Runs one phase ($1, a function) for $2 seconds; it must run to its end.
run_phase() {
  local status=0
  "$1" "$2" || status=$?
  if [ "$status" -eq 0 ] && kill -0 "$TOLVANE_PID" 2>/dev/null; then
    echo "ok - $phase: ran the whole $2 s"
  else
    echo "FAIL - $phase: the run was broken off"
    status=1
  fi
  stop_pid "$TOLVANE_PID"
  count "$status"
}

warmup() {
  local quarter=$(($1 / 4))
  echo $((quarter < 30 ? quarter : 30))
}

light_show() {
  start_tolvane "$dir" || return 1
  find_window || return 1
  mark mode
  click 380 344 # "彩灯控制" (RadioButton4)
  wait_for_write mode 10 || return 1
  click 44 352 # "流水灯" (RadioButton1); the delay stays at 200 ms
  sleep 0.3
  mark start
  click 128 384 # "开始" (Button1)
  run_for "$1" "$dir/rss" || return 1
  mark stop
  click 192 384 # "停止" (Button4)
  sleep 0.5
}

# Makes the virtual port fail every write for FAULT_SECONDS every FAULT_EVERY seconds
# during the next $1 seconds, each time between the markers fault-on and fault-off.
# The first fault comes after 3 s, inside the memory check's warm-up: the error box
# takes its memory once, when it first opens.
inject_faults() {
  local now next end
  now=$(date +%s)
  end=$((now + $1))
  for ((next = now + 3; next + FAULT_SECONDS + 2 < end; next += FAULT_EVERY)); do
    now=$(date +%s)
    [ "$next" -le "$now" ] || sleep $((next - now))
    mark fault-on
    TOLVANE_VPORT_STATE="$dir/vport.state" "$VPORT_TOOL" fail write >/dev/null
    sleep "$FAULT_SECONDS"
    TOLVANE_VPORT_STATE="$dir/vport.state" "$VPORT_TOOL" fail none >/dev/null
    mark fault-off
  done
}

# The error boxes on screen: windows titled exactly "Tolvane".
error_boxes() {
  xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | wc -l
}

weekly_schedule() {
  start_tolvane "$dir" LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@2026-12-16 16:59:50" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 || return 1
  find_window || return 1
  mark mode
  click 632 344 # "定时控制(时间段)" (RadioButton14)
  wait_for_write mode 10 || return 1
  mark armed
  click 533 300 # "设定" (Button5): the default pages
  wait_for_write armed 5 || return 1
  local injector="" status=0
  if [ "$FAULT_EVERY" -gt 0 ]; then
    inject_faults "$(($1 - 2))" &
    injector=$!
  fi
  run_for "$(($1 - 2))" "$dir/rss" || status=1
  [ -z "$injector" ] || wait "$injector" || status=1
  mark stop
  error_boxes >"$dir/boxes"
  return "$status"
}

# Nobody closed the error box of the first failed tick, and no other box joined it.
check_boxes() {
  local boxes
  boxes=$(cat "$1" 2>/dev/null || echo "none counted")
  if [ "$boxes" = 1 ]; then
    echo "ok - weekly schedule: one error box on screen, left open through the faults"
    count 0
  else
    echo "FAIL - weekly schedule: $boxes error boxes on screen at the end, expected 1"
    count 1
  fi
}

start_xvfb "$work"

half=$((total / 2))
phase="light show"
echo "== $phase, $half s"
dir=$work/light-show trace=$dir/trace
mkdir -p "$dir"
run_phase light_show "$half"
check lightshow "$trace" ${SOAK_PATTERN:+--pattern "$SOAK_PATTERN"}
check rss "$dir/rss" --warmup "$(warmup "$half")" --label "$phase"

half=$((total - half))
phase="weekly schedule"
faults="no faults"
[ "$FAULT_EVERY" -eq 0 ] || faults="writes failing for $FAULT_SECONDS s every $FAULT_EVERY s, the error box left open"
echo "== $phase from Wednesday 2026-12-16 16:59:50 (shifted clock), $half s, $faults"
dir=$work/schedule trace=$dir/trace
mkdir -p "$dir"
run_phase weekly_schedule "$half"
check schedule "$trace" ${SOAK_OFFSETS:+--offsets "$SOAK_OFFSETS"}
[ "$FAULT_EVERY" -eq 0 ] || check_boxes "$dir/boxes"
check rss "$dir/rss" --warmup "$(warmup "$half")" --label "$phase"

echo "took $(($(date +%s) - began)) s"
if keep; then echo "work folder kept: $work"; fi
echo "soak: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
