#!/usr/bin/env bash
# The real program with settings files that must not stop it, and the signals and
# exit codes a service manager sees. One case per run:
#   fifo       a FIFO as the settings file: refused at once; headless, status 1
#   signals    SIGHUP and SIGTERM end it cleanly (headless and with a window), status 0
#   lock       a second program on the same file (through a link) is refused it and,
#              headless, ends with status 1; kill -9 of the first frees the file
#   options    a value that is one of the program's own options is refused
#   no-port    headless with no port library: exit status 1
#   size-limit a file size limit below the file's size: the save fails and is said,
#              the program runs on, no temporary file is left, and the exit says it
# Usage: settings_faults.sh CASE TOLVANE VIRTUAL_WINIO_DIR FULL_SETTINGS_FILE
set -u
case=$1
tolvane=$2
winio_dir=$3
full=$4
source "$(dirname "$0")/../support/process_test.sh"

# Waits (at most 10 s) until the command succeeds.

# start NAME ARGS...: one program on its own virtual port; its pid in pid_NAME.
start() {
  local name=$1; shift
  (cd "$work" && exec env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$winio_dir" \
    TOLVANE_VPORT_STATE="$work/$name.state" TOLVANE_VPORT_TRACE="$work/$name.trace" \
    "$tolvane" "$@" 2>"$work/$name.err") &
  pids+=($!)
  eval "pid_$name=$!"
}
# The bytes written to the data register at 0x378, on one line.
writes() { awk '$3 == "W" && $4 == "0x378" { printf "%s ", $6 }' "$work/$1.trace" 2>/dev/null; }
# The program has made its start-up (and restore) and read its lamps back once.
started() { grep -q ' R 0x378 ' "$work/$1.trace" 2>/dev/null; }
# The program has ended (a zombie until waited for).
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$(eval echo "\$pid_$1")/stat" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = Z ]
}
# Ends a program with a signal; its exit status, or 124 when it did not end in 5 s.
end_with() {
  local signal=$1 pid=$2
  kill "-$signal" "$pid"
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return $?; }
    sleep 0.1
  done
  return 124
}

case $case in
fifo)
  mkfifo "$work/settings.ini"
  start a --headless --settings settings.ini
  wait_for ended a || fail "headless, a FIFO as the settings file did not end the program"
  wait "$pid_a"; code=$?
  [ $code -eq 1 ] || fail "headless with a refused settings file: status $code"
  grep -q "^tolvane: The settings file $work/settings.ini cannot be used: it is not a regular file" "$work/a.err" \
    || fail "the FIFO was not refused with the file's name"
  [ "$(writes a)" = "0x00 " ] || fail "wrote $(writes a)"
  [ -p "$work/settings.ini" ] || fail "the FIFO was replaced"
  echo "PASS: a FIFO is refused at once and a headless start ends with status 1"
  ;;
signals)
  # Each line: the signal, and the options besides --settings.
  while read -r signal options; do
    cp "$full" "$work/settings.ini"
    # shellcheck disable=SC2086
    start a --settings settings.ini $options
    wait_for started a || fail "$signal $options: no start-up"
    end_with "$signal" "$pid_a"; code=$?
    [ $code -eq 0 ] || fail "$signal $options: status $code"
    cmp -s "$full" "$work/settings.ini" || fail "$signal $options: the file changed with nothing changed"
    [ "$(find "$work" -name 'settings.ini.tmp-*')" = "" ] || fail "$signal $options: a temporary file was left"
    rm -f "$work/a.trace" "$work/a.state"
  done <<'CASES'
HUP --headless
TERM --headless
HUP
TERM
INT --headless
CASES
  echo "PASS: SIGHUP, SIGTERM and SIGINT end the program with status 0"
  ;;
lock)
  cp "$full" "$work/settings.ini"
  ln -s settings.ini "$work/link.ini"
  start a --headless --settings settings.ini
  wait_for started a || fail "the first program did not start"
  start b --headless --settings link.ini
  wait_for ended b || fail "the second program, refused the file, did not end"
  wait "$pid_b"; code=$?
  [ $code -eq 1 ] || fail "the second program, refused the file, ended with status $code"
  grep -q "^tolvane: The settings file $work/settings.ini cannot be used: another Tolvane keeps its set-up in it" \
    "$work/b.err" || fail "the second program was not refused the file"
  [ "$(writes b)" = "0x00 " ] || fail "the second program restored the set-up: $(writes b)"
  [ "$(writes a)" = "0x00 0xA0 " ] || fail "the first program wrote $(writes a)"
  kill -9 "$pid_a"; wait "$pid_a" 2>/dev/null
  start c --headless --settings settings.ini
  wait_for started c || fail "the third program did not start"
  [ "$(writes c)" = "0x00 0xA0 " ] || fail "after kill -9 of the first, the file was not free: $(writes c)"
  grep -q "cannot be used" "$work/c.err" && fail "the third program was refused the file"
  end_with TERM "$pid_c" || fail "the third program did not end cleanly"
  cmp -s "$full" "$work/settings.ini" || fail "the file changed"
  echo "PASS: a second program is refused a file in use; kill -9 frees it"
  ;;
options)
  # Each line: the arguments; every one is refused with status 2 and one line.
  while read -r -a arguments; do
    (cd "$work" && env QT_QPA_PLATFORM=offscreen "$tolvane" "${arguments[@]}" >"$work/out" 2>"$work/x.err")
    code=$?
    [ $code -eq 2 ] || fail "'${arguments[*]}': status $code"
    [ "$(wc -l <"$work/x.err")" -eq 1 ] && grep -q "^tolvane: .* needs a .*, not the option " "$work/x.err" \
      || fail "'${arguments[*]}': $(cat "$work/x.err")"
    [ -z "$(ls -A "$work" | grep -v -e '^out$' -e '^x.err$')" ] || fail "'${arguments[*]}': made $(ls -A "$work")"
  done <<'CASES'
--settings --remember
--settings=--remember
--settings --headless
--mqtt-node --headless --mqtt mqtt://127.0.0.1
--mqtt mqtt://127.0.0.1 --mqtt-group --mqtt-node=x
CASES
  echo "PASS: a value that is one of the program's options is refused"
  ;;
no-port)
  (cd "$work" && exec env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen timeout 20 "$tolvane" --headless 2>"$work/a.err")
  code=$?
  [ $code -eq 1 ] || fail "headless without a port library: status $code"
  grep -q '^tolvane: the port-I/O library is not bound' "$work/a.err" || fail "no reason given"
  echo "PASS: headless without a port library ends with status 1"
  ;;
size-limit)
  mkdir -m 700 "$work/run"
  port=$(free_port)
  # Standard error goes through a pipe: the limit would hold for a file too.
  (cd "$work" && exec env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$winio_dir" XDG_RUNTIME_DIR="$work/run" \
    TOLVANE_VPORT_STATE="$work/a.state" bash -c 'ulimit -f 1 && exec "$@"' limited \
    "$tolvane" --headless --settings settings.ini --web "127.0.0.1:$port" 2> >(cat >"$work/a.err")) &
  pid_a=$!
  pids+=("$pid_a")
  api() { python3 "$(dirname "$0")/../support/tolvane_web.py" "$work/run/tolvane/web-$port.url" "$@"; }
  wait_for api GET /api/state >/dev/null 2>&1 || fail "the page did not answer"
  [ "$(api POST /api/all '{"on": true}')" = "200 255" ] || fail "all on was not taken"
  wait_for grep -q "The set-up cannot be saved to $work/settings.ini: cannot write" "$work/a.err" \
    || fail "the failed save was not said"
  ended a && fail "the size limit ended the program"
  [ "$(find "$work" -name 'settings.ini.tmp-*')" = "" ] || fail "a temporary file was left"
  end_with TERM "$pid_a"; code=$?
  [ $code -eq 1 ] || fail "the exit with the set-up not saved: status $code"
  grep -q "the last change of the set-up is not saved" "$work/a.err" || fail "the exit did not say so"
  echo "PASS: a file size limit fails the save like a full disk, and the program runs on"
  ;;
*)
  fail "no case $case"
  ;;
esac
