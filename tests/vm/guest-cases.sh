# The cases of the VM test bed, run in order inside one VM boot by busybox sh, as
# root, once /proc, /sys and /dev are mounted. vm_test.sh checks every step against
# QEMU's trace of the emulated printer ports (0x378, 0x278, 0x2E0). USB HID relay
# boards are emulated through uhid by uhid_relay, which records every command a
# board takes.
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
#   `has FILE TEXT` and `listed` check a program's messages and tolvane-ports' list;
#   `said FILE LINES...` the port library's lines on a program's standard error
#   (run_case leaves vm_cases' in /tmp/case.err).
# - A case with relay boards: `boards_start uhid_relay ID:CHANNELS[:STATE]...` (see
#   uhid_relay.c), `ports_conf LINES...`, run_case, `boards_stop`. `node ID` is the
#   hidraw node a board was plugged at last, `answering [ID]` the boards as the
#   library lists them. vm_cases reads the emulator's record (/tmp/relays.log) and
#   unplugs boards through its FIFO (/tmp/relays.control).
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

# Starts vm_cases with the test functions named right after a marker; its standard
# error is left in /tmp/case.err.
run_case() {
    vmport mark
    if timeout 60 vm_cases "$@" 2> /tmp/case.err; then
        result ok "$*"
    else
        result FAIL "vm_cases $* failed"
    fi
    cat /tmp/case.err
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

# The port library's lines in FILE, a program's standard error, must be exactly the
# lines given (none when none are given).
said() {
    file=$1
    shift
    : > /tmp/said.want
    [ $# -eq 0 ] || printf '%s\n' "$@" > /tmp/said.want
    grep 'libWinIo.so' "$file" > /tmp/said.got
    diff /tmp/said.want /tmp/said.got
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

# USB HID relay boards at the program's bases.
RELAYS=/tmp/relays.log
LIBRARY="vm_cases: libWinIo.so (ppdev):"

# `boards_start EMULATOR BOARD...` starts a board emulator (uhid_relay, gadget_relay)
# with the boards given, its record in $RELAYS, and waits until they are all there.
boards_start() {
    emulator=$1
    shift
    rm -f $RELAYS
    $emulator /tmp/relays.control "$@" > $RELAYS &
    emulator_pid=$!
    await $RELAYS '^ready$' || result FAIL "$emulator $*: the boards did not come up"
}

# Unplugs every board. The boards must have understood every request and command
# the kernel's drivers and the program sent them.
boards_stop() {
    kill $emulator_pid
    wait $emulator_pid
    ! grep '^bad ' $RELAYS || result FAIL "$emulator: the boards were sent what they do not take"
    rm -f $RELAYS
}

# The hidraw node the board ID was plugged at last.
node() {
    awk -v id="$1" '$1 == "plugged" && $2 == id { node = $3 } END { print node }' $RELAYS
}

# "ID at NODE" for each board plugged (with an ID, those with that ID), by node and
# joined by ", ", as the port library lists boards.
answering() {
    awk -v id="$1" '$1 == "plugged" && (id == "" || $2 == id) { print $3, $2 }' $RELAYS | sort \
        | awk '{ printf "%s%s at %s", (NR > 1 ? ", " : ""), $2, $1 }'
}

# The ports.conf of the boards' cases, in $BOARDS_CONF.
BOARDS_CONF=/tmp/boards.conf
ports_conf() {
    printf '%s\n' "$@" > $BOARDS_CONF
    export TOLVANE_PORTS_CONF=$BOARDS_CONF
}

load hid
load hid-generic
load uhid

# A board at each base, chosen by ID: one reversed, one with four channels.
boards_start uhid_relay QWERT:8:0x81 ASDFG:8 FOUR4:4
ports_conf "0x378 = hid id=QWERT" "0x278 = hid id=ASDFG reverse" "0x3BC = hid id=FOUR4 channels=4"
run_case hidStartup hidSwitching hidBench
said /tmp/case.err || result FAIL "hid-boards: the port library reported a problem"
boards_stop

# Lines that several boards answer are refused, once each; a board unplugged and
# plugged in again (hidUnplug checks its messages).
boards_start uhid_relay QWERT:8 TWINS:8 TWINS:8
ports_conf "0x378 = hid id=QWERT" "0x278 = hid id=TWINS" "0x3BC = hid"
twins=$(answering TWINS) all=$(answering)
run_case hidRefused hidUnplug
said /tmp/case.err \
    "$LIBRARY $BOARDS_CONF:2: USB HID relay board TWINS: 2 boards answer to this line: $twins; boards with one ID can be chosen only by path=; accesses to 0x278 fail until it can be used" \
    "$LIBRARY $BOARDS_CONF:3: USB HID relay board: 3 boards answer to this line: $all; choose one with id=ID; accesses to 0x3BC fail until it can be used" \
    || result FAIL "hid-refused: the port library's messages"
boards_stop

# A user without access to the board's node (nor to the printer port left at 0x278).
boards_start uhid_relay QWERT:8
ports_conf "0x378 = hid id=QWERT"
chmod 0600 "$(node QWERT)" /dev/parport1
mkdir -m 0700 -p /tmp/user
chown 1000:1000 /tmp/user
if HOME=/tmp/user XDG_RUNTIME_DIR=/tmp/user timeout 60 vmport as 1000 vm_cases hidNoAccess 2> /tmp/case.err; then
    result ok hidNoAccess
else
    result FAIL "vm_cases hidNoAccess failed"
fi
cat /tmp/case.err
said /tmp/case.err \
    "$LIBRARY parport1 at 0x278: cannot open /dev/parport1: Permission denied; accesses to 0x278 fail" \
    "$LIBRARY $BOARDS_CONF:1: USB HID relay board QWERT: cannot open $(node QWERT): Permission denied; the udev rules of the tolvane package give the logged-in user and group plugdev access to relay boards (install them, then plug the board in again); accesses to 0x378 fail until it can be used" \
    || result FAIL "hid-no-access: the port library's messages"
boards_stop
unset TOLVANE_PORTS_CONF

# GPIO relay boards on an emulated CP2112.
. /guest-gpio.sh

# Relay boards on USB chips (CH340, FT232R) through dummy_hcd.
. /guest-usb-gadget.sh
