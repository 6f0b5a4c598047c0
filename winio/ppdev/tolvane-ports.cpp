// tolvane-ports: the machine's printer ports as Tolvane sees them.

#include "PortSet.h"

#include <cstring>
#include <iostream>

namespace {

void printHelp()
{
    std::cout << R"(Usage: tolvane-ports [--help]

Lists the printer ports the kernel knows (/proc/sys/dev/parport): each port's
device, its real base address, the base Tolvane sees it at, and whether it can be
claimed now or who holds it. Nothing is claimed and no register is touched.

Tolvane can be set to the bases 0x278, 0x378 and 0x3BC. A port elsewhere, such as
a PCI or PCIe card at 0xD010, is reached through the configuration file
/etc/tolvane/ports.conf (the environment variable TOLVANE_PORTS_CONF names another
file). Each line gives one of the three bases a port, by its device or by its real
base:

    # the PCIe card answers at 0x378
    0x378 = parport1
    # or, by the card's own base
    0x278 = 0xD010

'#' starts a comment. A port without a line keeps its own base. A line that does
not read like this is reported with its line number and ignored. Tolvane reads the
file when it starts.
)";
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace tolvane::ppdev;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printHelp();
        return 0;
    }
    if (argc != 1) {
        std::cerr << "tolvane-ports: usage: tolvane-ports [--help]\n";
        return 2;
    }
    const Reporter report = [](const std::string &message) { std::cerr << "tolvane-ports: " << message << '\n'; };
    SystemDeviceIo io;
    if (listPorts(std::cout, io, readPortsConfig(report)) == 0) {
        std::cerr << "tolvane-ports: the kernel lists no printer port; load its drivers with "
                     "\"sudo modprobe -a parport_pc ppdev\"\n";
        return 1;
    }
    return 0;
}
