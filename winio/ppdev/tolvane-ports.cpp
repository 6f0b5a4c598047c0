// tolvane-ports: the machine's printer ports as Tolvane sees them.

#include "PortSet.h"

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void printHelp()
{
    std::cout << R"(Usage: tolvane-ports [--suggest | --help]

Lists the printer ports the kernel knows (/proc/sys/dev/parport): each port's
device, its real base address, the base Tolvane sees it at, and whether it can be
claimed now or who holds it. Then the relay boards it finds: USB HID relay boards,
USB serial (CH340) relay boards and FTDI bit-bang relay boards, with their ID or
serial number, channels, the base Tolvane sees each at and the relays that are on.
Then the GPIO chips (/dev/gpiochipN): label, lines, the base Tolvane sees lines of
each at, and which lines are in use and by whom. A board or chip that a line of
ports.conf names but that is not there is listed too. Nothing is claimed, no
register is touched and no relay switched.

  --suggest  prints ports.conf lines for the boards that no line names yet, and
             example lines for relay boards on a GPIO header

Tolvane can be set to the bases 0x278, 0x378 and 0x3BC. A port elsewhere, such as
a PCI or PCIe card at 0xD010, and a relay board are reached through the
configuration file /etc/tolvane/ports.conf (the environment variable
TOLVANE_PORTS_CONF names another file). Each line gives one of the three bases a
port, by its device or by its real base, or a relay board:

    # the PCIe card answers at 0x378
    0x378 = parport1
    # or, by the card's own base
    0x278 = 0xD010
    # a USB HID relay board, by its ID (without id= the only one plugged in)
    0x3BC = hid id=QWERT
    # a USB serial relay board with 4 relays; a pause of 20 ms between commands
    0x278 = serial /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 channels=4 gap-ms=20
    # an FTDI relay board, by its serial number
    0x378 = ftdi serial=A9XXXXXX channels=8
    # up to eight GPIO lines, by name or offset, of a chip named by its label or
    # device; a set bit drives a line low with active-low; on-exit=off switches
    # every relay off when Tolvane ends (keep, the default, leaves the lines)
    0x378 = gpio chip=pinctrl-bcm2711 lines=GPIO5,GPIO6,GPIO13,GPIO16 active-low on-exit=keep

Data bit 0 drives a board's relay 1 (the first of a gpio line's lines); "reverse"
at the end of a board's line makes bit 7 drive relay 1. Bits beyond the board's
relays are ignored and read back as 0.

'#' starts a comment. A port without a line keeps its own base. A line that does
not read like this is reported with its line number and ignored. Tolvane reads the
file when it starts.
)";
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace tolvane::ppdev;
    const std::string option = argc == 2 ? argv[1] : "";
    if (option == "--help" || option == "-h") {
        printHelp();
        return 0;
    }
    if (argc > 2 || (argc == 2 && option != "--suggest")) {
        std::cerr << "tolvane-ports: usage: tolvane-ports [--suggest | --help]\n";
        return 2;
    }
    const Reporter report = [](const std::string &message) { std::cerr << "tolvane-ports: " << message << '\n'; };
    const PortsConfig config = readPortsConfig(report);
    const auto boards = tolvane::boards::findBoards();
    const auto chips = tolvane::boards::SystemGpioChips().chips();
    if (option == "--suggest") {
        if (boards.empty())
            std::cerr << "tolvane-ports: no USB relay board is plugged in\n";
        else if (suggestLines(std::cout, boards, config, discoverParports("/proc/sys/dev/parport")) == 0)
            std::cerr << "tolvane-ports: every relay board found has its line in " << portsConfigPath() << '\n';
        if (!chips.empty())
            suggestGpioExamples(std::cout, chips);
        return 0;
    }
    SystemDeviceIo io;
    const std::size_t ports = listPorts(std::cout, io, config);
    std::size_t listed = ports;
    for (const auto &list : {std::function([&](std::ostream &out) { return listBoards(out, boards, config); }),
                             std::function([&](std::ostream &out) { return listGpioChips(out, chips, config); })}) {
        std::ostringstream lines;
        const std::size_t count = list(lines);
        std::cout << (listed > 0 && count > 0 ? "\n" : "") << lines.str();
        listed += count;
    }
    if (listed == 0) {
        std::cerr << "tolvane-ports: the kernel lists no printer port; load its drivers with "
                     "\"sudo modprobe -a parport_pc ppdev\"\n"
                     "tolvane-ports: and no relay board is plugged in\n";
        return 1;
    }
    return 0;
}
