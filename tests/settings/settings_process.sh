#!/usr/bin/env bash
# The real program and its settings file. Without --settings or --remember it reads
# and writes nothing, and its port trace is the designed start-up alone: all outputs
# off once, then only lamp read-backs. With either option it brings back the set-up
# of the file (channels one and three on, in one write), and writes nothing to it while
# nothing changes; its switching history is kept beside it.
# Usage: settings_process.sh TOLVANE VIRTUAL_WINIO_DIR FULL_SETTINGS_FILE
set -u
tolvane=$1
winio_dir=$2
full=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/home/.config/tolvane" "$work/config/tolvane" "$work/cwd" "$work/port"
cp "$full" "$work/home/.config/tolvane/settings.ini"
cp "$full" "$work/config/tolvane/settings.ini"
cp "$full" "$work/cwd/settings.ini"
listing() { (cd "$work" && find home config cwd -printf '%p %s %T@ %m\n' | sort); }
before=$(listing)

# Runs the program until its lamps have been read back a few times, then ends it,
# and prints the port accesses without their time stamps.
run() {
  rm -f "$work/port/trace" "$work/port/state"
  (cd "$work/cwd" && exec env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$winio_dir" \
    HOME="$work/home" TOLVANE_VPORT_STATE="$work/port/state" TOLVANE_VPORT_TRACE="$work/port/trace" \
    "$@" "$tolvane" "${options[@]}" 2>"$work/port/stderr") &
  local pid=$!
  for _ in $(seq 200); do
    [ "$(grep -c ' R ' "$work/port/trace" 2>/dev/null)" -ge 3 ] && break
    sleep 0.05
  done
  kill "$pid"
  wait "$pid" 2>/dev/null
  cut -d' ' -f3- "$work/port/trace" | grep -v '^R '
}

designed=$'W 0x378 1 0x00\nW 0x37A 1 0x00\nW 0x37A 1 0x01\nW 0x37A 1 0x00'
strobe=$'W 0x37A 1 0x00\nW 0x37A 1 0x01\nW 0x37A 1 0x00'
restored="$designed"$'\nW 0x378 1 0xA0\n'"$strobe"

options=()
[ "$(run env XDG_CONFIG_HOME="$work/config")" = "$designed" ] || fail "start-up without an option wrote more than the designed 0"
[ "$(run env -u XDG_CONFIG_HOME)" = "$designed" ] || fail "start-up without an option (no XDG_CONFIG_HOME) wrote more than the designed 0"
[ "$(listing)" = "$before" ] || fail "files changed without an option: $(diff <(echo "$before") <(listing))"

options=(--settings settings.ini)
[ "$(run env)" = "$restored" ] || fail "--settings did not bring channels one and three back"
options=(--remember)
[ "$(run env XDG_CONFIG_HOME="$work/config")" = "$restored" ] || fail "--remember did not read \$XDG_CONFIG_HOME/tolvane/settings.ini"
[ "$(run env -u XDG_CONFIG_HOME)" = "$restored" ] || fail "--remember did not read ~/.config/tolvane/settings.ini"
# The settings files as they were, and the histories kept beside them.
settings_files() { grep '\.ini ' <<<"$1"; }
[ "$(settings_files "$(listing)")" = "$(settings_files "$before")" ] \
  || fail "a settings file was written with nothing changed: $(diff <(settings_files "$before") <(settings_files "$(listing)"))"
for history in cwd/settings.history.sqlite home/.local/state/tolvane/history.sqlite; do
  [ -f "$work/$history" ] || fail "no history in $history"
done

[ $failures -eq 0 ] && echo "PASS: no option touches nothing; --settings and --remember restore"
exit $((failures > 0))
