# The cases of the VM test bed, run in order inside one VM boot by busybox sh, as
# root, once /proc, /sys and /dev are mounted. vm_test.sh checks every step against
# QEMU's trace of the emulated printer ports (0x378, 0x278, 0x2E0).
#
# Adding a case:
# - A case of the program: a test function in vm_cases.cpp that opens the window,
#   acts on it, calls Mark() before each further step and Expect() after each (the
#   data bytes and reads each port must have seen since the last marker), named on a
#   `run_case FUNCTION...` line below, after the set-up it needs. Each run_case is one
#   process: one Qt start, which takes seconds without KVM.
# - A step of this script's own: `vmport mark`, the action, then
#   `expect BASE BYTES [READS]` (e.g. `expect 0x378 00,ff 2`) for each port that
#   must see data writes or counted reads; a port not named must see no data write.
#   `has FILE TEXT` and `listed` check a program's messages and tolvane-ports' list.
# - A case run as a process ends with `result ok|FAIL WHAT`; vm_test.sh wants
#   no FAIL and every result printed before the VM powers off.
# - Another port: a -device line in vm_test.sh (QEMU_PORTS) and its io=/irq= here.
#   The port at 0x2E0 is at none of the program's bases: only ports.conf reaches it.
#   Modules come from lib/modules (load NAME ARGS); see KERNEL_MODULES in vm_test.sh.

load() {
    module=$1
    shift
    insmod "/lib/modules/$module.ko" "$@" || result FAIL "insmod $module"
}

expect() {
    echo "vm-expect $1 writes=$2 reads=${3:-any}"
}

result() {
    echo "vm-result $*"
}

# Starts vm_cases with the test functions named right after a marker.
run_case() {
    vmport mark
    if timeout 60 vm_cases "$@"; then
        result ok "$*"
    else
        result FAIL "vm_cases $* failed"
    fi
}

# Guest uptime in hundredths of a second, for the time a start took.
now() {
    read -r up rest < /proc/uptime
    echo "${up%.*}${up#*.}"
}

took() {
    echo "vm-time $1: $(( $(now) - $2 ))0 ms"
}

# Waits up to 30 s for FILE to hold TEXT.
await() {
    tries=0
    until grep -q "$2" "$1" 2> /dev/null; do
        tries=$((tries + 1))
        [ $tries -le 300 ] || return 1
        sleep 0.1
    done
}

# Whether FILE holds the line TEXT, shown with FILE.
has() {
    cat "$1"
    grep -qxF "$2" "$1"
}

# tolvane-ports' list, with the configuration in force, must be exactly the lines given.
UNMAPPED_2E0="parport2   0x2E0    -        not reachable: 0x2E0 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf"
listed() {
    printf '%s\n' "device     base     seen at  state" "$@" > /tmp/ports.want
    tolvane-ports > /tmp/ports.got 2>&1
    cat /tmp/ports.got
    diff /tmp/ports.want /tmp/ports.got > /dev/null
}

# Another process holds 0x378 (parport0) while the program starts: it comes up after
# the bounded claim, names the holder and fails its first write to 0x378.
held_port() {
    vmport hold /dev/parport0 > /tmp/holder.out &
    holder=$!
    await /tmp/holder.out vm-holding || result FAIL "held-port: no hold on parport0"
    cat /tmp/holder.out
    listed "parport0   0x378    0x378    busy: held by ppdev0" \
           "parport1   0x278    0x278    free: can be claimed now" \
           "$UNMAPPED_2E0" \
        || result FAIL "held-port: tolvane-ports does not name the holder"
    vmport mark
    started=$(now)
    if timeout 15 vm_cases heldPort 2> /tmp/held.err \
        && has /tmp/held.err "vm_cases: libWinIo.so (ppdev): parport0 at 0x378: busy, held by ppdev0; not claimed within 2 s; accesses to 0x378 fail"; then
        result ok held-port
    else
        result FAIL "held-port: the program did not come up in time naming the holder"
    fi
    took held-port "$started"
    kill $holder
    wait $holder
}

# A second Tolvane while the first runs: the second fails the ports at once, without
# the claim's wait, and the first keeps switching.
second_instance() {
    rm -f /tmp/first.ready /tmp/first.go
    vmport mark
    timeout 90 vm_cases firstInstance &
    first=$!
    await /tmp/first.ready vm-ready || result FAIL "second-instance: the first Tolvane did not come up"
    listed "parport0   0x378    0x378    in use by Tolvane" \
           "parport1   0x278    0x278    in use by Tolvane" \
           "$UNMAPPED_2E0" \
        || result FAIL "second-instance: tolvane-ports does not see the first Tolvane"
    vmport mark
    started=$(now)
    if timeout 15 vm_cases heldPort 2> /tmp/second.err \
        && has /tmp/second.err "vm_cases: libWinIo.so (ppdev): parport0 at 0x378: in use by another Tolvane; accesses to 0x378 fail" \
        && ! grep -q "not claimed within" /tmp/second.err; then
        result ok second-instance
    else
        result FAIL "second-instance: the second Tolvane did not fail the port at once"
    fi
    took second-instance "$started"
    touch /tmp/first.go
    if wait $first; then
        result ok "first-instance kept working"
    else
        result FAIL "first-instance: firstInstance failed"
    fi
}

# A port at 0x2E0, outside the program's bases, mapped to 0x3BC by its real base.
mapped_port() {
    echo "0x3BC = 0x2E0  # the card" > /tmp/ports.conf
    export TOLVANE_PORTS_CONF=/tmp/ports.conf
    listed "parport0   0x378    0x378    free: can be claimed now" \
           "parport1   0x278    0x278    free: can be claimed now" \
           "parport2   0x2E0    0x3BC    free: can be claimed now" \
        || result FAIL "mapped-port: tolvane-ports does not list the mapping"
    run_case mappedPort
    unset TOLVANE_PORTS_CONF
}

load parport
load parport_pc io=0x378,0x278,0x2E0 irq=none,none,none
load ppdev

run_case startup manual lightShow baseChange lampRefresh
held_port
second_instance
mapped_port

# The printer driver lp registers on every port; loading it writes no data, and
# while it prints nothing it holds no port, so the program claims the port at once.
vmport mark
load lp
expect 0x378 "" 0
expect 0x278 "" 0
listed "parport0   0x378    0x378    free: can be claimed now" \
       "parport1   0x278    0x278    free: can be claimed now" \
       "$UNMAPPED_2E0" \
    || result FAIL "lp: tolvane-ports does not see lp idle"
run_case manual
