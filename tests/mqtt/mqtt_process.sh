#!/usr/bin/env bash
# The real program, headless on the virtual printer port, against a real broker that
# this script starts on 127.0.0.1 at a free port and stops: a group command reaching
# two instances, kill -9 answered by the last will, a port fault reported on standard
# error and the error topic instead of a dialog, the broker absent at start, and a
# password file that others may read refused.
# Usage: mqtt_process.sh TOLVANE VIRTUAL_WINIO_DIR
set -u
tolvane=$1
winio_dir=$2
vport=$winio_dir/tolvane-vport
source "$(dirname "$0")/../support/process_test.sh"

source "$(dirname "$0")/broker.sh"

# Waits (at most 15 s) until the command succeeds.

# One instance: its own virtual port state file and trace. start NAME ARGS...
start() {
  local name=$1; shift
  TOLVANE_VPORT_STATE="$work/$name.state" TOLVANE_VPORT_TRACE="$work/$name.trace" \
    LD_LIBRARY_PATH="$winio_dir" "$tolvane" --headless --mqtt "mqtt://127.0.0.1:$port" \
    --mqtt-node "$name" "$@" 2>"$work/$name.err" &
  pids+=($!)
  eval "pid_$name=$!"
}
# The output bytes written to the data register at 0x378, one per line.
writes() { awk '$3 == "W" && $4 == "0x378" { print $6 }' "$work/$1.trace"; }
retained() { timeout 5 mosquitto_sub -p "$port" -t "$1" -C 1 -W 3 2>/dev/null; }
has_line() { grep -q -- "$2" "$work/$1" 2>/dev/null; }

start_broker
mosquitto_sub -p "$port" -t "tolvane/#" -v >"$work/all.log" 2>/dev/null &
pids+=($!)

# Group commands: both instances that joined "shop" switch, one that did not stays.
start a --mqtt-group shop
start b --mqtt-group shop --mqtt-group front
start c --mqtt-group back
for n in a b c; do
  wait_for has_line all.log "tolvane/$n/mode manual" || fail "$n did not come online"
done
mosquitto_pub -p "$port" -t tolvane/group/shop/relay/3/set -m ON
for n in a b; do
  wait_for has_line all.log "tolvane/$n/relay/3/state ON" || fail "$n did not take the group command"
  [ "$(writes $n | tr '\n' ' ')" = "0x00 0x20 " ] || fail "$n wrote $(writes $n | tr '\n' ' ')"
done
mosquitto_pub -p "$port" -t tolvane/group/front/all/set -m ON
wait_for has_line all.log "tolvane/b/outputs FF" || fail "b did not switch all on"
[ "$(writes c | tr '\n' ' ')" = "0x00 " ] || fail "c, in no such group, wrote $(writes c | tr '\n' ' ')"
[ "$(retained tolvane/a/outputs)" = "20" ] || fail "a's outputs are not kept as 20"
echo "PASS: group commands reach the instances of the group and no other"

# A port fault while a command runs: no dialog, a line on standard error and on P/error.
TOLVANE_VPORT_STATE="$work/a.state" "$vport" fail write >/dev/null || fail "tolvane-vport fail"
mosquitto_pub -p "$port" -t tolvane/a/relay/1/set -m ON
wait_for has_line all.log "tolvane/a/error " || fail "no port error on tolvane/a/error"
has_line a.err "^tolvane: .*0x378" || fail "no port error on standard error"
TOLVANE_VPORT_STATE="$work/a.state" "$vport" fail none >/dev/null
echo "PASS: a port fault goes to standard error and tolvane/a/error"

# SIGTERM: a clean end that says offline itself; kill -9: the broker's last will.
kill -TERM "$pid_c"
wait "$pid_c"; code=$?
[ $code -eq 0 ] || fail "c ended with $code on SIGTERM"
[ "$(retained tolvane/c/status)" = "offline" ] || fail "c is not offline after SIGTERM"
kill -9 "$pid_b"
wait_for has_line all.log "tolvane/b/status offline" || fail "no last will for b after kill -9"
[ "$(retained tolvane/b/status)" = "offline" ] || fail "b's offline is not kept"
echo "PASS: offline on SIGTERM, and from the last will after kill -9"

# Broker stopped and absent: the program runs on, says so once, and comes back.
kill -TERM "$pid_a"; wait "$pid_a"
kill -TERM "$broker"; wait "$broker"
start d
wait_for has_line d.err "cannot reach" || fail "d did not say the broker is unreachable"
kill -0 "$pid_d" || fail "d ended without a broker"
[ "$(writes d | tr '\n' ' ')" = "0x00 " ] || fail "d did not start as without the option"
start_broker
wait_for has_line d.err "connected to" || fail "d did not connect once the broker came"
[ "$(grep -c 'cannot reach' "$work/d.err")" -eq 1 ] || fail "the unreachable broker was reported more than once"
[ "$(retained tolvane/d/status)" = "online" ] || fail "d is not online"
echo "PASS: broker absent at start: runs on, reported once, connects later"

# A password file that others may read is refused before anything starts.
printf 'secret\n' >"$work/password"
chmod 0644 "$work/password"
LD_LIBRARY_PATH="$winio_dir" "$tolvane" --headless --mqtt "mqtt://127.0.0.1:$port" --mqtt-user u \
  --mqtt-password-file "$work/password" 2>"$work/password.err"
code=$?
[ $code -eq 2 ] || fail "password file 0644: exit code $code"
grep -q "^tolvane: --mqtt-password-file $work/password refused: mode 0644" "$work/password.err" \
  || fail "password file 0644: $(cat "$work/password.err")"
grep -q secret "$work/password.err" && fail "the password was shown"
echo "PASS: a password file with mode 0644 is refused with exit code 2"

# A second broker that wants a login, over TLS with a certificate of its own: the
# wrong password is reported once however often the program retries; the right one,
# read from a file only its owner may read, connects; the system's authorities do
# not vouch for this broker, so without --mqtt-cafile nothing is sent to it.
chmod 755 "$work"   # the broker drops its privileges before it reads its files
tls_port=$(free_port)
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null || fail "openssl"
chmod 644 "$work/key.pem"
mosquitto_passwd -c -b "$work/passwd" shop1 right >/dev/null 2>&1 || fail "mosquitto_passwd"
chmod 644 "$work/passwd"
printf 'listener %s 127.0.0.1\ncertfile %s\nkeyfile %s\nallow_anonymous false\npassword_file %s\nlog_dest stderr\n' \
  "$tls_port" "$work/cert.pem" "$work/key.pem" "$work/passwd" >"$work/tls.conf"
mosquitto -c "$work/tls.conf" 2>"$work/tls.log" &
pids+=($!)
wait_for grep -q "Opening ipv4 listen socket on port $tls_port" "$work/tls.log" || fail "the TLS broker did not start"
tls_start() { # NAME PASSWORD [OPTIONS...]
  local name=$1 password=$2; shift 2
  printf '%s\n' "$password" >"$work/$name.password"
  chmod 600 "$work/$name.password"
  TOLVANE_VPORT_STATE="$work/$name.state" LD_LIBRARY_PATH="$winio_dir" "$tolvane" --headless \
    --mqtt "${TLS_URL:-mqtts://127.0.0.1:$tls_port}" --mqtt-node "$name" --mqtt-user shop1 \
    --mqtt-password-file "$work/$name.password" "$@" 2>"$work/$name.err" &
  pids+=($!)
}
connections() { [ "$(grep -c "New connection from" "$work/tls.log")" -ge "$1" ]; }
logged_in() { grep -q "New client connected.* as tolvane-$1" "$work/tls.log"; }
tls_start wrong nope --mqtt-cafile "$work/cert.pem"
wait_for connections 3 || fail "the refused instance did not retry"
[ "$(grep -c refused "$work/wrong.err")" -eq 1 ] || fail "the refused login was not reported exactly once"
grep -q "cannot reach" "$work/wrong.err" && fail "a refused login was reported as unreachable"
grep -q nope "$work/wrong.err" && fail "the password was shown"
tls_start right right --mqtt-cafile "$work/cert.pem"
wait_for has_line right.err "connected to mqtts://127.0.0.1:$tls_port" || fail "no TLS connection with the right login"
tls_start untrusted right
wait_for has_line untrusted.err "cannot reach mqtts://127.0.0.1:$tls_port (the broker's certificate is not signed by a trusted authority" \
  || fail "a broker the system does not vouch for was not refused, naming why"
logged_in untrusted && fail "the untrusted broker got a login"
# The certificate names 127.0.0.1, not localhost; and a plain port spoken to in TLS.
TLS_URL="mqtts://localhost:$tls_port" tls_start misnamed right --mqtt-cafile "$work/cert.pem"
wait_for has_line misnamed.err "(the broker's certificate is not made out to localhost)" \
  || fail "a certificate for another name was not refused, naming why"
TLS_URL="mqtts://127.0.0.1:$port" tls_start plain right --mqtt-cafile "$work/cert.pem"
wait_for has_line plain.err "(no TLS on port $port; is it a plain mqtt:// port?)" \
  || fail "a port without TLS was not named as such"
echo "PASS: a refused login reported once; TLS with the right login and authority; an unknown broker, a wrong name and a port without TLS refused, each saying why"
