#!/usr/bin/env bash
# The real program on the hardware library with a USB serial relay board that a
# pseudo-terminal plays (serial_board.py), named in ports.conf as the operator
# would name one: commands given through the web page reach the board's relays, the
# lamps' read-back follows them; a board that stops answering while plugged in, and
# an unplugged one, fail the next command with the port error (standard error names
# each once), and the board answering or plugged in again gets the last byte back.
# usage: serial_board_process.sh TOLVANE HARDWARE_LIBRARY_DIR
set -u
tolvane=$1 library_dir=$2
source "$(dirname "$0")/../support/process_test.sh"
board_py="$(dirname "$0")/serial_board.py"

fail_context() { echo "== board record"; cat "$work/record" 2>/dev/null; }

plug_in() {
  python3 "$board_py" "$work/board" "$work/record" "$@" 2>"$work/board.err" &
  board=$!
  pids+=("$board")
  wait_for test -L "$work/board" || fail "the board did not start"
}

# api METHOD PATH [JSON]: prints the status and the answer's "outputs" (or its error).
api() { python3 "$(dirname "$0")/../support/tolvane_web.py" "$work/tolvane/web-$port.url" "$@"; }

recorded() { grep -qx "$1" "$work/record"; }

# said TEXT TIMES: standard error has said it that many times.
said() { [ "$(grep -c "$1" "$work/tolvane.err")" = "$2" ]; }

plug_in answers
printf '# the board on the pseudo-terminal\n0x378 = serial %s channels=8 gap-ms=0\n' "$work/board" \
  > "$work/ports.conf"
port=$(free_port)
LD_LIBRARY_PATH=$library_dir TOLVANE_PORTS_CONF=$work/ports.conf QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work \
  "$tolvane" --headless --web "127.0.0.1:$port" 2>"$work/tolvane.err" &
pids+=("$!")
wait_for api GET /api/state >/dev/null || fail "the web page did not answer"

# The board answered that every relay is off, so the start-up write sent nothing.
[ "$(grep -c relays "$work/record")" = 0 ] || fail "frames for relays already off"
[ "$(api POST /api/all '{"on": true}')" = "200 255" ] || fail "all on: $(api GET /api/state)"
wait_for recorded "relays 0xff" || fail "the board did not switch every relay on"
answer=$(api POST /api/relay/1 '{"on": false}')
outputs=${answer#200 }
[ "$answer" != "$outputs" ] && [ "$outputs" != 255 ] || fail "relay 1 off: $answer"
wait_for recorded "$(printf 'relays 0x%02x' "$outputs")" || fail "the board's relays are not $outputs"

kill -USR1 "$board" # it stops answering, still plugged in
wait_for grep -q 'it stopped answering its status request' "$work/tolvane.err" \
  || fail "nothing said of the board gone quiet"
[ "$(api POST /api/all '{"on": false}' | cut -d' ' -f1)" = 502 ] || fail "a command to a quiet board passed"
kill -USR1 "$board"
wait_for grep -q 'is back; relays set to' "$work/tolvane.err" || fail "the board answering again was not found"
[ "$(api GET /api/state)" = "200 $outputs" ] || fail "read-back after the quiet: $(api GET /api/state)"

kill "$board"
wait_for grep -q 'hung up' "$work/tolvane.err" || fail "nothing said of the board unplugged"
[ "$(api POST /api/all '{"on": false}' | cut -d' ' -f1)" = 502 ] || fail "a command reached no board and passed"

: > "$work/record"
# It comes back with its relays off: the program sets them again.
plug_in answers
wait_for said 'is back; relays set to' 2 || fail "the board plugged in again was not found"
wait_for recorded "$(printf 'relays 0x%02x' "$outputs")" || fail "the last byte was not written back"
[ "$(api GET /api/state)" = "200 $outputs" ] || fail "read-back: $(api GET /api/state)"
for message in 'it stopped answering' 'hung up'; do
  said "$message" 1 || fail "'$message' said more than once"
done
echo "PASS: the board follows the commands, fails while quiet or unplugged and comes back as it was left"
