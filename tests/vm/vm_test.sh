#!/usr/bin/env bash
# The printer-port library on a real kernel. Boots Debian's own kernel under QEMU
# (KVM when usable, else TCG) with emulated printer ports at 0x378, 0x278 and 0x2E0, runs
# the cases of guest-cases.sh in that one boot, and compares QEMU's trace of every
# port register access with what the cases say they did: per step (between two
# markers written to 0x379) and per port, the data bytes in order, each followed by
# the strobe 0, 1, 0 in control bits 0-3 with two pauses of at least 1 ms, and the
# counted reads of the data register. Nothing else may write a data register, so
# opening and claiming a port must write none. USB HID relay boards are emulated
# inside the guest through uhid (uhid_relay), on the kernel's own HID drivers; the
# cases compare the emulator's record of the relays with what they wrote. So is a
# CP2112 (uhid_cp2112), whose GPIO lines the GPIO relay board cases drive. Lines
# "vm-time ..." on the console are figures, shown and never judged.
#
# Cases are added in guest-cases.sh (and vm_cases.cpp); see the top of that file.
#
# usage: vm_test.sh VM_CASES VMPORT UHID_RELAY LIBWINIO TOLVANE_PORTS GUEST_CASES WORKDIR
# The kernel package comes from the archive by apt-get download, once for each list
# of modules, into $TOLVANE_VM_CACHE (default ~/.cache/tolvane-vm). VM_KEEP=1 keeps
# WORKDIR's console and trace after a pass too (they are always kept after a failure).
set -euo pipefail

fail() {
    echo "vm_test: $*" >&2
    exit 1
}

[ $# -eq 7 ] || fail "usage: vm_test.sh VM_CASES VMPORT UHID_RELAY LIBWINIO TOLVANE_PORTS GUEST_CASES WORKDIR"
vm_cases=$(realpath "$1") vmport=$(realpath "$2") uhid_relay=$(realpath "$3") libwinio=$(realpath "$4")
tolvane_ports=$(realpath "$5") guest_cases=$(realpath "$6") work=$(realpath -m "$7")
cache=${TOLVANE_VM_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tolvane-vm}
# The modules the cases may load, below the kernel's module tree (Debian 12 ships
# them uncompressed, as busybox insmod wants them).
KERNEL_MODULES=(drivers/parport/parport.ko drivers/parport/parport_pc.ko
                drivers/char/ppdev.ko drivers/char/lp.ko
                drivers/hid/hid.ko drivers/hid/hid-generic.ko drivers/hid/uhid.ko
                drivers/hid/hid-cp2112.ko
                fs/configfs/configfs.ko drivers/usb/common/usb-common.ko drivers/usb/core/usbcore.ko
                drivers/usb/gadget/udc/udc-core.ko drivers/usb/gadget/udc/dummy_hcd.ko
                drivers/usb/gadget/libcomposite.ko drivers/usb/gadget/function/usb_f_fs.ko
                drivers/usb/serial/usbserial.ko drivers/usb/serial/ch341.ko drivers/usb/serial/ftdi_sio.ko)
# A kernel is unpacked once per module list, into a folder named by both.
MODULES_KEY=$(printf '%s\n' "${KERNEL_MODULES[@]}" | md5sum | cut -c1-8)
# The emulated ports; a case that needs another adds it here.
QEMU_PORTS=(-chardev null,id=lpt0 -device isa-parallel,iobase=0x378,irq=7,chardev=lpt0
            -chardev null,id=lpt1 -device isa-parallel,iobase=0x278,irq=5,chardev=lpt1
            -chardev null,id=lpt2 -device isa-parallel,iobase=0x2e0,irq=3,chardev=lpt2)
MARKER_PORT=0x379
MIN_PAUSE_US=1000
# Programs of the cases built beside vmport, and scripts guest-cases.sh sources from
# beside it: copied into the guest's PATH and its root.
GUEST_PROGRAMS=(vm_gpio uhid_cp2112 gadget_relay)
GUEST_SCRIPTS=(guest-gpio.sh guest-usb-gadget.sh)

# The kernel image package that linux-image-amd64 stands for, e.g. linux-image-6.1.0-58-amd64.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}

# Prints the folder holding boot/vmlinuz-* and the modules, downloading it once.
fetch_kernel() {
    local package
    package=$(kernel_package)
    if [ -z "$package" ]; then
        apt-get -o DPkg::Lock::Timeout=600 update -qq >&2 || true
        package=$(kernel_package)
    fi
    if [ -z "$package" ]; then
        # No package lists to ask: the newest kernel unpacked before will do.
        local cached
        cached=$(ls -d "$cache"/linux-image-*-"$MODULES_KEY" 2>/dev/null | sort -V | tail -n 1)
        [ -n "$cached" ] || fail "cannot tell which kernel package linux-image-amd64 stands for (apt-cache depends linux-image-amd64), and none with these modules is unpacked in $cache"
        echo "$cached"
        return
    fi
    local dir=$cache/$package-$MODULES_KEY
    if [ ! -d "$dir" ]; then
        echo "vm_test: downloading $package into $cache" >&2
        mkdir -p "$cache"
        local tmp
        tmp=$(mktemp -d "$cache/download.XXXXXX")
        (cd "$tmp" && apt-get download -q "$package" >&2) \
            || { rm -rf "$tmp"; fail "cannot download the kernel package $package (apt-get download $package)"; }
        # Only the kernel and the modules: the whole package unpacks to some 400 MB.
        mkdir -p "$tmp/x"
        dpkg-deb --fsys-tarfile "$tmp"/*.deb \
            | tar -x -C "$tmp/x" --wildcards './boot/vmlinuz-*' "${KERNEL_MODULES[@]/#/./lib/modules/*/kernel/}" \
            || { rm -rf "$tmp"; fail "cannot unpack $package"; }
        mkdir -p "$tmp/keep/boot" "$tmp/keep/modules"
        cp "$tmp"/x/boot/vmlinuz-* "$tmp/keep/boot/"
        for module in "${KERNEL_MODULES[@]}"; do
            cp "$tmp"/x/lib/modules/*/kernel/"$module" "$tmp/keep/modules/"
        done
        # Another run may have stored it meanwhile.
        mv -T "$tmp/keep" "$dir" 2>/dev/null || [ -d "$dir" ] || fail "cannot store the kernel in $dir"
        rm -rf "$tmp"
    fi
    echo "$dir"
}

# Copies the shared libraries a file needs to their own paths below root.
add_libraries() {
    local root=$1 file=$2
    ldd "$file" | awk '/=> \// { print $3 } /^\t\/.*ld-linux/ { print $1 }' | while read -r library; do
        if [ ! -e "$root$library" ]; then
            mkdir -p "$root$(dirname "$library")"
            cp -L "$library" "$root$library"
        fi
    done
}

make_initramfs() {
    local kernel=$1 root=$work/root
    rm -rf "$root"
    mkdir -p "$root"/{bin,dev,etc,proc,sys,tmp,lib/modules,opt/tolvane/bin,opt/tolvane/lib}
    cp /bin/busybox "$root/bin/busybox"
    cp "$kernel"/modules/*.ko "$root/lib/modules/"
    strip --strip-debug -o "$root/opt/tolvane/bin/vm_cases" "$vm_cases"
    cp "$vmport" "$root/opt/tolvane/bin/vmport"
    cp "$uhid_relay" "$root/opt/tolvane/bin/uhid_relay"
    strip --strip-debug -o "$root/opt/tolvane/bin/tolvane-ports" "$tolvane_ports"
    strip --strip-debug -o "$root/opt/tolvane/lib/libWinIo.so" "$libwinio"
    # Qt looks for its platform plugin where it was installed.
    local offscreen=/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so
    mkdir -p "$root$(dirname "$offscreen")"
    cp "$offscreen" "$root$offscreen"
    for file in "$vm_cases" "$vmport" "$uhid_relay" "$libwinio" "$tolvane_ports" "$offscreen"; do
        add_libraries "$root" "$file"
    done
    local program script
    for program in "${GUEST_PROGRAMS[@]}"; do
        strip --strip-debug -o "$root/opt/tolvane/bin/$program" "$(dirname "$vmport")/$program"
        add_libraries "$root" "$root/opt/tolvane/bin/$program"
    done
    for script in "${GUEST_SCRIPTS[@]}"; do
        cp "$(dirname "$guest_cases")/$script" "$root/$script"
    done
    mkdir -p "$root/usr/share/fonts"
    cp -r /etc/fonts "$root/etc/"
    cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$root/usr/share/fonts/"
    cp "$guest_cases" "$root/cases.sh"
    cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
export PATH=/bin:/opt/tolvane/bin LD_LIBRARY_PATH=/opt/tolvane/lib HOME=/tmp
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime LC_ALL=C
mkdir -m 0700 /tmp/runtime
echo "vm-booted $(cut -d' ' -f1 /proc/uptime)"
cd /tmp
. /cases.sh
echo "vm-done $(cut -d' ' -f1 /proc/uptime)"
poweroff -f
INIT
    chmod +x "$root/init"
    (cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"
}

boot() {
    # Software emulation unless asked for KVM (TOLVANE_VM_KVM=1): a /dev/kvm that
    # opens is no proof that KVM works, and where it does not the guest hangs before
    # the kernel prints a line, while TCG boots in seconds.
    local kernel=$1 accel=(-accel tcg)
    if [ "${TOLVANE_VM_KVM:-0}" = 1 ]; then
        accel=(-accel kvm -cpu host)
    fi
    # The parallel_ioport_* events give a register's offset only, not its port; the
    # I/O region events give the whole address (and the region's name, "parallel").
    printf 'memory_region_ops_read\nmemory_region_ops_write\n' > "$work/trace-events"
    rm -f "$work/trace.log"
    # The boot takes 50-100 s alone and more beside other tests on 2 cores; the limit
    # stays under the label's 300 s, so that a hang is named here, with its console.
    timeout 280 qemu-system-x86_64 -nodefaults -nographic -no-reboot "${accel[@]}" -m 512 -smp 1 \
        -kernel "$kernel"/boot/vmlinuz-* -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 quiet panic=-1" -serial "file:$work/console.log" \
        "${QEMU_PORTS[@]}" \
        -msg timestamp=on -D "$work/trace.log" -trace "events=$work/trace-events" \
        || fail "QEMU failed or timed out (exit $?); console in $work/console.log"
}

# Debian's awk (mawk) reads no hexadecimal numbers by itself.
HEX='function hexval(s,  i, v) {
    s = tolower(s); sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
}'

# The accesses to the printer ports, one line each: time in microseconds, R or W,
# address and value in decimal.
port_accesses() {
    awk "$HEX"'
    /name .parallel.$/ {
        split($1, head, "[@:]"); split(head[2], t, ".")
        kind = $1 ~ /write$/ ? "W" : "R"
        printf "%d%06d %s %d %d\n", t[1], t[2], kind, hexval($7), hexval($9)
    }' "$work/trace.log"
}

# Compares the console's steps with the port accesses; prints what it checked and
# every mismatch, and fails on any.
check() {
    port_accesses > "$work/accesses"
    tr -d '\r' < "$work/console.log" > "$work/console.txt"
    awk -v marker=$((MARKER_PORT)) -v min_pause=$MIN_PAUSE_US "$HEX"'
    function hex(v) { return sprintf("%02x", v) }
    function base_of(a) { return a - a % 4 }
    function problem(text) { printf "vm_test: FAIL step %d: %s\n", step, text; failures++ }
    # Console lines: steps announced by vm-mark, their expectations, case results.
    FILENAME == ARGV[1] {
        if ($1 == "vm-mark") { steps++; mark[steps] = $2 }
        else if ($1 == "vm-expect") {
            base = hexval($2); sub("writes=", "", $3); sub("reads=", "", $4)
            want[steps, base] = $3; reads_wanted[steps, base] = $4; wanted[steps, base] = 1
            bases[base] = 1
        }
        else if ($1 == "vm-time") print "vm_test: " $0
        else if ($1 == "vm-result") { results++; if ($2 != "ok") { printf "vm_test: FAIL %s\n", $0; failures++ } else print "vm_test: " $0 }
        else if ($1 == "vm-done") { done = 1; finished = $2 }
        else if (match($0, /vm-booted /)) booted = substr($0, RSTART + RLENGTH)
        next
    }
    # Trace lines: cut into steps at each marker. The kernel writes the status
    # register too while it probes a port, before the first marker.
    $2 == "W" && $3 == marker {
        if (seen < steps && $4 == mark[seen + 1]) seen++
        else if (seen > 0) { step = seen; problem("write of " $4 " to the marker register, no marker") }
        next
    }
    seen == 0 { next }
    {
        base = base_of($3); offset = $3 - base; bases[base] = 1
        if ($2 == "W" && offset == 0) {
            n = ++writes[seen, base]; got[seen, base] = got[seen, base] (n > 1 ? "," : "") hex($4)
            strobe_count[seen, base, n] = 0
        } else if ($2 == "W" && offset == 2) {
            n = writes[seen, base]
            if (n > 0) {
                k = ++strobe_count[seen, base, n]
                strobe_value[seen, base, n, k] = $4 % 16; strobe_time[seen, base, n, k] = $1
            }
        } else if ($2 == "R" && offset == 0) reads[seen, base]++
    }
    END {
        if (!done) { step = steps; problem("the cases did not all run: no vm-done on the console") }
        if (seen != steps) { step = seen; problem(steps - seen " markers on the console missing from the trace") }
        shortest = -1
        for (step = 1; step <= steps; step++) {
            for (base in bases) {
                label = sprintf("port 0x%03x", base)
                if (got[step, base] != want[step, base])
                    problem(label " data writes " (got[step, base] == "" ? "none" : got[step, base]) ", wanted " (want[step, base] == "" ? "none" : want[step, base]))
                if (wanted[step, base] && reads_wanted[step, base] != "any" && reads[step, base] + 0 != reads_wanted[step, base])
                    problem(label " " reads[step, base] + 0 " reads of data, wanted " reads_wanted[step, base])
                for (n = 1; n <= writes[step, base]; n++) {
                    k = strobe_count[step, base, n]
                    pulse = ""
                    for (i = 1; i <= k; i++) pulse = pulse strobe_value[step, base, n, i]
                    if (pulse != "010") { problem(label " write " n ": control bits 0-3 after it " pulse ", wanted 0 1 0"); continue }
                    for (i = 2; i <= 3; i++) {
                        pause = strobe_time[step, base, n, i] - strobe_time[step, base, n, i - 1]
                        if (pause < min_pause) problem(label " write " n ": pause of " pause " us in the strobe")
                        if (shortest < 0 || pause < shortest) shortest = pause
                    }
                    pulses++
                }
            }
        }
        printf "vm_test: booted in %s s, cases done at %s s (guest uptime); %d steps, %d case results, %d strobe pulses, shortest pause %.3f ms\n", booted, finished, steps, results, pulses, shortest / 1000
        exit failures > 0
    }' "$work/console.txt" "$work/accesses"
}

# Seconds since the start, for the figures printed at the end.
start=$(date +%s.%N)
elapsed() {
    awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'
}

kernel=$(fetch_kernel)
mkdir -p "$work"
rm -f "$work/console.log" "$work/console.txt" "$work/accesses"
make_initramfs "$kernel"
made=$(elapsed)
boot "$kernel"
echo "vm_test: initramfs made after $made s, VM powered off after $(elapsed) s"
if ! check; then
    echo "--- console ($work/console.log) ---" >&2
    cat "$work/console.txt" >&2
    fail "the port trace does not match; trace in $work/trace.log, accesses in $work/accesses"
fi
echo "vm_test: passed in $(elapsed) s"
[ "${VM_KEEP:-0}" = 1 ] || rm -rf "$work/root" "$work/initramfs.cpio" "$work/trace.log"
