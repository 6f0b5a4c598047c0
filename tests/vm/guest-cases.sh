# The cases of the VM test bed, run in order inside one VM boot by busybox sh, as
# root, once /proc, /sys and /dev are mounted. vm_test.sh checks every step against
# QEMU's trace of the emulated printer ports (0x378, 0x278).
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
# - A case run as a process ends with `result ok|FAIL WHAT`; vm_test.sh wants
#   no FAIL and every result printed before the VM powers off.
# - Another port: a -device line in vm_test.sh (QEMU_PORTS) and its io=/irq= here.
#   Modules come from lib/modules (load NAME ARGS); see KERNEL_MODULES in vm_test.sh.

# Set to 1 once a claim gives up after about 2 s (the port stays unclaimed, its
# accesses fail and the holder is named on standard error): the held-port case then
# wants the program up in time instead of still waiting.
CLAIM_GIVES_UP=0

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

# Another process holds 0x378 (parport0) while the program starts.
held_port() {
    vmport hold /dev/parport0 > /tmp/holder.out &
    holder=$!
    tries=0
    until grep -q vm-holding /tmp/holder.out; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { result FAIL "held-port: no hold on parport0"; return; }
        sleep 0.1
    done
    cat /tmp/holder.out
    vmport mark
    if [ "$CLAIM_GIVES_UP" = 1 ]; then
        if timeout 15 vm_cases heldPort 2> /tmp/held.err && grep -q -e "$holder" -e vmport /tmp/held.err; then
            result ok held-port
        else
            result FAIL "held-port: the program did not come up in time naming the holder"
        fi
        cat /tmp/held.err
    else
        vm_cases startup > /tmp/held.out 2>&1 &
        program=$!
        sleep 3
        if kill -0 $program 2> /dev/null; then
            result ok "held-port: still waiting after 3 s, in $(cat /proc/$program/wchan)"
            kill $program
        else
            result FAIL "held-port: the program ended although the port was held"
        fi
        wait $program
        cat /tmp/held.out
        expect 0x378 "" 0
    fi
    kill $holder
    wait $holder
}

load parport
load parport_pc io=0x378,0x278 irq=none,none
load ppdev

run_case startup manual lightShow baseChange lampRefresh
held_port

# The printer driver lp registers on every port; loading it writes no data, and
# while it prints nothing the program claims the port as before.
vmport mark
load lp
expect 0x378 "" 0
expect 0x278 "" 0
run_case manual
