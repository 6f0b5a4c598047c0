# Sourced by the tests of real processes: a scratch folder $work, the processes a
# test starts (add their ids to pids; all are killed at its end), a failure that
# shows their standard error (every $work/*.err; a test may define fail_context to
# show more), waiting for a condition, and a free loopback port.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# fail MESSAGE: the test ends here.
fail() {
  echo "FAIL: $*"
  declare -F fail_context >/dev/null && fail_context
  for f in "$work"/*.err; do [ -e "$f" ] && { echo "== $f"; cat "$f"; }; done
  exit 1
}

# wait_for COMMAND...: true once the command succeeds, false after 15 s.
wait_for() {
  for _ in $(seq 150); do "$@" && return 0; sleep 0.1; done
  return 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
