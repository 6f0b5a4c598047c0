# The cases of relay boards on USB chips, sourced by guest-cases.sh: gadget_relay
# (see its head) plays CH340 serial relay boards and FT232R bit-bang relay boards as
# USB gadgets on dummy_hcd through FunctionFS, so the kernel's own ch341 driver makes
# a tty of each CH340, and libftdi claims each FT232R from ftdi_sio. The vm_cases
# functions serial… and ftdi… compare the emulator's record ($RELAYS) with the bytes
# the program wrote, and unplug boards, or have an FT232R stall its reads of the
# pins, through its FIFO (/tmp/relays.control).
#
# From guest-cases.sh: `boards_start gadget_relay BOARD...` plugs the boards in
# (ch340:ID:CHANNELS:STATE:answers|silent, ftdi:SERIAL) and waits until the host sees
# them all; `boards_stop` unplugs them, the emulator waiting until the host has let
# them go; `ports_conf LINES...` writes the ports.conf the cases run with; `node ID`
# is where the host sees a board: its tty, or its USB port.

started_gadget=$(now)
for module in configfs usb-common usbcore udc-core; do
    load $module
done
# A UDC for each board at once; full speed, as both chips are.
load dummy_hcd num=3 is_high_speed=0
for module in libcomposite usb_f_fs usbserial ch341 ftdi_sio; do
    load $module
done

# Serial boards: one that answers FF with relays 1 and 8 on, a four-channel one that
# does not answer and wants 50 ms between frames, and one with no gap for the figures.
boards_start gadget_relay ch340:SER8:8:0x81:answers ch340:SER4:4:0:silent ch340:FAST8:8:0:silent
ports_conf "0x378 = serial $(node SER8) channels=8" "0x278 = serial $(node SER4) channels=4 gap-ms=50" \
            "0x3BC = serial $(node FAST8) channels=8 gap-ms=0"
run_case serialStartup serialSwitching serialBench serialUnplug
boards_stop

# FTDI boards chosen by serial, one driving four relays; a line without serial is
# refused, as two chips answer it.
boards_start gadget_relay ftdi:A9RELAY1 ftdi:A9RELAY2
ports_conf "0x378 = ftdi serial=A9RELAY1" "0x278 = ftdi serial=A9RELAY2 channels=4" "0x3BC = ftdi"
run_case ftdiStartup ftdiSwitching ftdiBench ftdiUnplug ftdiDeaf
said /tmp/case.err \
    "$LIBRARY $BOARDS_CONF:3: FTDI relay board: 2 FTDI chips (0403:6001) answer to this line: A9RELAY1 at USB $(node A9RELAY1), A9RELAY2 at USB $(node A9RELAY2); choose one with serial=; accesses to 0x3BC fail until it can be used" \
    || result FAIL "ftdi-boards: the port library's messages"
boards_stop

# A user without access to either board's device: the messages name the fix
# (hidNoAccess checks the window for any board at 0x378).
boards_start gadget_relay ch340:SER8:8:0:answers ftdi:A9RELAY1
ports_conf "0x378 = serial $(node SER8) channels=8" "0x278 = ftdi serial=A9RELAY1"
ftdi_node=$(printf '/dev/bus/usb/%03d/%03d' "$(cat /sys/bus/usb/devices/$(node A9RELAY1)/busnum)" \
                                            "$(cat /sys/bus/usb/devices/$(node A9RELAY1)/devnum)")
chmod 0600 "$(node SER8)" "$ftdi_node"
mkdir -m 0700 -p /tmp/user
chown 1000:1000 /tmp/user
if HOME=/tmp/user XDG_RUNTIME_DIR=/tmp/user timeout 60 vmport as 1000 vm_cases hidNoAccess 2> /tmp/case.err; then
    result ok gadget-no-access
else
    result FAIL "vm_cases hidNoAccess failed on USB boards"
fi
cat /tmp/case.err
said /tmp/case.err \
    "$LIBRARY $BOARDS_CONF:1: USB serial relay board at $(node SER8): cannot open $(node SER8): Permission denied; serial boards belong to group dialout: add yourself to group dialout (sudo usermod -aG dialout \$USER), then log in again; accesses to 0x378 fail until it can be used" \
    "$LIBRARY $BOARDS_CONF:2: FTDI relay board A9RELAY1: cannot read the serial number of the FTDI chip at USB $(node A9RELAY1): libusb_open() failed; the udev rules of the tolvane package give the logged-in user and group plugdev access to relay boards (install them, then plug the board in again); accesses to 0x278 fail until it can be used" \
    || result FAIL "gadget-no-access: the port library's messages"
boards_stop
unset TOLVANE_PORTS_CONF
took usb-gadget-boards "$started_gadget"
