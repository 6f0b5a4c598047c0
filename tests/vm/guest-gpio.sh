# The GPIO relay board cases, sourced by guest-cases.sh with its helpers. A CP2112
# USB-to-SMBus bridge is emulated through uhid (uhid_cp2112), so that the kernel's
# hid-cp2112 driver registers its eight GPIO lines as the chip "cp2112_gpio"; the
# emulator records every GPIO report as the pins after it. vm_gpio puts the lines at
# 0x378 in its own ports.conf, drives the window on them and compares the record
# with what the program wrote. A case is a test function in vm_gpio.cpp; all run in
# one process, each a step in which no printer port's data register is written.

for module in hid uhid hid-cp2112; do
    # Other cases may have loaded it already.
    [ -d "/sys/module/$(echo $module | tr - _)" ] || load $module
done

# vm_gpio.cpp reads the record and writes the control FIFO at these paths.
CP2112_RECORD=/tmp/cp2112.record
mkfifo /tmp/cp2112.control
uhid_cp2112 /tmp/cp2112.control > $CP2112_RECORD &
cp2112=$!
if await $CP2112_RECORD '^plugged$'; then
    vmport mark
    started=$(now)
    if timeout 120 vm_gpio; then
        result ok gpio-lines
    else
        result FAIL "vm_gpio failed"
        tail -n 30 $CP2112_RECORD
    fi
    took gpio-lines "$started"
else
    result FAIL "gpio-lines: hid-cp2112 did not take the emulated CP2112"
fi
# The chip goes with the emulator.
kill $cp2112
wait $cp2112
