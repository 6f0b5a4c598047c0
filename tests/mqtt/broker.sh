# Sourced by the MQTT process tests after process_test.sh: a real Mosquitto on
# 127.0.0.1 at a free port ($port), ended with the test. start_broker starts it (again
# after a stop, on the same port) and waits until it answers; $broker is its pid.
port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n' "$port" >"$work/broker.conf"
start_broker() {
  mosquitto -c "$work/broker.conf" &
  broker=$!
  pids+=("$broker")
  for _ in $(seq 100); do
    mosquitto_pub -p "$port" -t probe -n 2>/dev/null && return 0
    sleep 0.05
  done
  fail "the broker did not start"
}
