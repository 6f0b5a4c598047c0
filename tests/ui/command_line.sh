#!/usr/bin/env bash
# The real program's command line. A wrong argument ends it with exit code 2 and one
# usage line on standard error, before any window or port access: there is no display
# here, so an application object would abort the process instead, and the virtual
# port's trace must stay empty. --help and --version answer on standard output.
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

# Each line: the arguments of one wrong command line.
while read -r -a arguments; do
  run "${arguments[@]}"
  code=$?
  lines=$(wc -l <"$work/err")
  [ $code -eq 2 ] || fail "'${arguments[*]}': exit code $code, not 2"
  [ "$lines" -eq 1 ] && grep -q '^tolvane: .*usage: tolvane \[--settings FILE\]' "$work/err" \
    || fail "'${arguments[*]}': standard error is not one usage line: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "'${arguments[*]}': wrote to standard output"
  [ -s "$work/trace" ] && fail "'${arguments[*]}': accessed the port: $(cat "$work/trace")"
done <<'CASES'
--bogus
stray
-platform offscreen
--settings
--settings=
--settings a --settings b
--settings a --remember
--remember --settings a
--help=yes
--version --bogus
CASES

run --help
code=$?
[ $code -eq 0 ] || fail "--help: exit code $code"
for option in --settings --remember --help --version; do
  grep -q -- "^  $option" "$work/out" || fail "--help does not describe $option"
done
[ -s "$work/err" ] && fail "--help wrote to standard error: $(cat "$work/err")"

run --version
code=$?
[ $code -eq 0 ] || fail "--version: exit code $code"
[ "$(cat "$work/out")" = "tolvane $version" ] || fail "--version printed '$(cat "$work/out")'"
[ -s "$work/trace" ] && fail "--help or --version accessed the port"

[ $failures -eq 0 ] && echo "PASS: command line answered as designed"
exit $((failures > 0))
