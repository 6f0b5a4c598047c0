#!/usr/bin/env bash
# The real program's command line. A wrong argument ends it with exit code 2 and one
# usage line on standard error, before any window or port access: there is no display
# here, so an application object would abort the process instead. The port library
# is never bound for such a line, nor for --help and --version: the virtual port
# makes no state file and no trace, and without any library on the search path
# nothing says it is not bound. --help and --version answer on standard output.
# Usage: command_line.sh TOLVANE VIRTUAL_WINIO_DIR VERSION
set -u
tolvane=$1
winio_dir=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH="$winio_dir" \
    TOLVANE_VPORT_STATE="$work/vport.state" TOLVANE_VPORT_TRACE="$work/trace" \
    timeout 10 "$tolvane" "$@" >"$work/out" 2>"$work/err"
}

# Each line: what the one line on standard error says (the usage line, or why an
# option's value is refused), "|", and the arguments of one wrong command line.
usage='usage: tolvane \[--settings FILE\]'
while IFS='|' read -r expected arguments_text; do
  expected=${expected/USAGE/$usage}
  read -r -a arguments <<<"$arguments_text"
  run "${arguments[@]}"
  code=$?
  lines=$(wc -l <"$work/err")
  [ $code -eq 2 ] || fail "'${arguments[*]}': exit code $code, not 2"
  [ "$lines" -eq 1 ] && grep -q "^tolvane: .*$expected" "$work/err" \
    || fail "'${arguments[*]}': standard error is not one line saying '$expected': $(cat "$work/err")"
  [ -s "$work/out" ] && fail "'${arguments[*]}': wrote to standard output"
  [ -e "$work/trace" ] || [ -e "$work/vport.state" ] && fail "'${arguments[*]}': bound the port library"
done <<'CASES'
USAGE|--bogus
USAGE|stray
USAGE|-platform offscreen
USAGE|--settings
USAGE|--settings=
USAGE|--settings a --settings b
USAGE|--settings a --remember
USAGE|--remember --settings a
USAGE|--help=yes
USAGE|--version --bogus
wants mqtt://host|--mqtt ftp://broker
needs --mqtt|--mqtt-node a
needs a kept set-up|--power-on restore
wants off, restore or a byte|--power-on 0x1FF
latitude (-90 to 90)|--location 91,0
latitude (-90 to 90)|--location Berlin
needs a LAT,LON|--location=
USAGE|--history h.sqlite --no-history
USAGE|--no-history --history h.sqlite
whole number of days from 1 to 36500|--history h.sqlite --history-days 0
whole number of days from 1 to 36500|--history h.sqlite --history-days 1.5
needs a history|--history-days 30
needs a history|--settings s.ini --no-history --history-days 30
CASES

# A fixed byte at start, without a kept set-up: the designed start (all off), then the
# byte, the manual boxes ticked to match.
env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$winio_dir" TOLVANE_VPORT_STATE="$work/vport.state" \
  TOLVANE_VPORT_TRACE="$work/trace" timeout 3 "$tolvane" --headless --power-on 0x81 2>"$work/err"
writes=$(awk '$3 == "W" && $4 == "0x378" { printf "%s ", $6 }' "$work/trace")
[ "$writes" = "0x00 0x81 " ] || fail "--power-on 0x81: wrote $writes"
rm -f "$work/trace" "$work/vport.state"

run --help
code=$?
[ $code -eq 0 ] || fail "--help: exit code $code"
for option in --settings --remember --power-on --location --help --version; do
  grep -q -- "^  $option" "$work/out" || fail "--help does not describe $option"
done
[ -s "$work/err" ] && fail "--help wrote to standard error: $(cat "$work/err")"

run --version
code=$?
[ $code -eq 0 ] || fail "--version: exit code $code"
[ "$(cat "$work/out")" = "tolvane $version" ] || fail "--version printed '$(cat "$work/out")'"
[ -e "$work/trace" ] || [ -e "$work/vport.state" ] && fail "--help or --version bound the port library"
for option in --help --version; do
  env -u LD_LIBRARY_PATH "$tolvane" "$option" >/dev/null 2>"$work/err"
  [ -s "$work/err" ] && fail "$option without a library wrote to standard error: $(cat "$work/err")"
done

[ $failures -eq 0 ] && echo "PASS: command line answered as designed"
exit $((failures > 0))
