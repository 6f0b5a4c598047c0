#!/usr/bin/env bash
# Another account of the machine against the page served on loopback without a
# password: it cannot read the login address, gets no session and no token, and
# switches nothing; the account that runs Tolvane logs in with the address and
# switches. The address's file is gone once Tolvane ends. Tolvane runs as root and
# the other account is nobody (setpriv), so the test needs root, as CI has.
# usage: web_other_users.sh TOLVANE VIRTUAL_WINIO_DIR
set -u
tolvane=$1 library_dir=$2
source "$(dirname "$0")/../support/process_test.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: acting as another account needs root"; exit 0; }

# The runtime folder is private, as the system makes it (and as Qt insists), and the
# address's own folder and file are too.
chmod 755 "$work"
mkdir -m 700 "$work/run"
port=$(free_port)
link_file=$work/run/tolvane/web-$port.url
LD_LIBRARY_PATH=$library_dir QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/run \
  TOLVANE_VPORT_STATE=$work/port.state TOLVANE_VPORT_TRACE=$work/port.trace \
  "$tolvane" --headless --web "127.0.0.1:$port" 2>"$work/tolvane.err" &
tolvane_pid=$!
pids+=("$tolvane_pid")
wait_for test -s "$link_file" || fail "no login address in $link_file"
[ "$(stat -c %a "$link_file") $(stat -c %a "$(dirname "$link_file")")" = "600 700" ] \
  || fail "the login address is not private: $(ls -la "$(dirname "$link_file")")"
grep -q "login address is in $link_file" "$work/tolvane.err" || fail "standard error does not say where the address is"
grep -q "token=" "$work/tolvane.err" && fail "the address itself went to a standard error that is no terminal"

# client: each line of standard input a request (METHOD PATH [BODY]), as a browser
# without the address would send it; prints the statuses on one line.
client() {
  python3 -c '
import http.cookiejar, json, sys, urllib.error, urllib.request
port = sys.argv[1]
opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
statuses = []
for line in sys.stdin:
    method, path, *body = line.split(" ", 2)
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path.strip()}", method=method,
        data=body[0].encode() if body else None,
        headers={"Content-Type": "application/json", "X-Tolvane-CSRF": "x"})
    try:
        statuses.append(str(opener.open(request).status))
    except urllib.error.HTTPError as error:
        statuses.append(str(error.code))
print(" ".join(statuses))' "$port"
}
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

writes_before=$(grep -c ' W ' "$work/port.trace")
as_nobody cat "$link_file" >/dev/null 2>&1 && fail "another account read the login address"
answers=$(as_nobody bash -c "$(declare -f client); port=$port; client" <<'REQUESTS'
GET /api/session
GET /api/state
GET /events
POST /api/all {"on": true}
POST /api/mode {"mode": "light_show"}
PUT /api/port {"base": "0x278"}
GET /?token=guess
REQUESTS
)
[ "$answers" = "401 401 401 401 401 401 403" ] || fail "another account was answered: $answers"
[ "$(grep -c ' W ' "$work/port.trace")" = "$writes_before" ] || fail "another account's requests wrote to the port"

# The owner: the address logs in, and a command switches.
owner=$(python3 "$(dirname "$0")/../support/tolvane_web.py" "$link_file" POST /api/all '{"on": true}')
[ "$owner" = "200 255" ] || fail "the owner's login address did not switch all on: $owner"

kill -TERM "$tolvane_pid"
wait "$tolvane_pid"
[ -e "$link_file" ] && fail "the login address outlived Tolvane"
echo "PASS: another account gets nowhere; the owner logs in with the address"
