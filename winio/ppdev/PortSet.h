#pragma once
// The printer ports of the hardware libWinIo.so, reached through Linux ppdev
// (/dev/parportN) so that a normal user in group lp can drive them.

#include "BoardPort.h"
#include "BoardChoice.h"
#include "Boards.h"
#include "FoundBoards.h"
#include "GpioChips.h"
#include "GpioRelay.h"
#include "PortContract.h"
#include "StandardError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ppdev {

// How long a claim waits for a port that someone else holds.
inline constexpr std::chrono::milliseconds kClaimLimit{2000};

enum class ClaimResult { Claimed, TimedOut, Failed };

// The system calls made on port devices; tests put fakes in their place.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    virtual int open(const std::string &path) = 0;                   // descriptor, or -1 and errno
    virtual int ioctl(int fd, unsigned long request, void *arg) = 0; // 0, or -1
    // PPCLAIM, given up after 'limit' while someone else holds the port; errno tells
    // why a claim failed.
    virtual ClaimResult claim(int fd, std::chrono::milliseconds limit) = 0;
    // A lock on the device that only one open descriptor at a time can hold, taken
    // without waiting: false when another process holds it.
    virtual bool lockExclusive(int fd) = 0;
    virtual void close(int fd) = 0;
};

class SystemDeviceIo final : public DeviceIo {
public:
    int open(const std::string &path) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    ClaimResult claim(int fd, std::chrono::milliseconds limit) override;
    bool lockExclusive(int fd) override;
    void close(int fd) override;
};

// Runs a system call that may block, interrupting it with a signal to this thread
// once 'limit' has passed; the call then fails with EINTR. Returns the call's result.
int callWithTimeLimit(std::chrono::milliseconds limit, const std::function<int()> &call);

struct ParportInfo {
    int number; // N of parportN
    uint16_t base;
};

// The base from a base-addr file ("888\t1912\n": the first decimal number), if it
// leaves room for the three registers.
std::optional<uint16_t> parseBaseAddr(std::string_view text);

// The N of a device or directory named parportN (digits only), if the name is one.
std::optional<int> parportNumber(std::string_view name);

// Ports listed as <procRoot>/parportN/base-addr, by number; those without a
// readable, well-formed base are left out.
std::vector<ParportInfo> discoverParports(const std::string &procRoot);

// Who holds a port now, from <procRoot>/parportN/devices/active ("lp0", "ppdev0");
// empty when nobody does or the kernel does not say.
std::string portHolder(const std::string &procRoot, int number);

using winio::Reporter;
// "<program>: libWinIo.so (ppdev): <message>".
void reportToStandardError(const std::string &message);

// ports.conf: lines "0x378 = parport1" or "0x378 = 0xD010" that let a port at another
// base answer at one of the program's bases (winio::kPortBases), and lines "0x378 =
// hid id=QWERT" that put a relay board there (BoardChoice.h); '#' starts a comment.
struct PortMapping {
    uint16_t programBase;
    std::optional<int> number;                // the port by its device, parportN
    std::optional<uint16_t> base;             // or by its real base
    std::optional<boards::BoardChoice> board;   // or a relay board instead of a port
    std::string origin;                       // "<file>:<line>", for messages
};
struct PortsConfig {
    std::vector<PortMapping> mappings;
};

// The configuration file: TOLVANE_PORTS_CONF when set, else /etc/tolvane/ports.conf.
std::string portsConfigPath();
// Reads the lines; a line that is not a mapping, or maps a base, a port or a board
// that an earlier line mapped already, is reported with its line number and ignored.
PortsConfig parsePortsConfig(std::istream &lines, const std::string &fileName, const Reporter &report);
// The file at portsConfigPath(); none there means no mappings.
PortsConfig readPortsConfig(const Reporter &report);

// A discovered port and the base the program reaches it at: its own, or the one the
// configuration gives it. No base when it cannot be reached: 'why' says why.
struct PlannedPort {
    ParportInfo port;
    std::optional<uint16_t> seenBase;
    std::string why;
};
std::vector<PlannedPort> planPorts(const std::vector<ParportInfo> &ports, const PortsConfig &config);

// The ports the program can reach, each answering at its base as seen, with the
// registers and accesses of PortContract.h.
class PortSet {
public:
    explicit PortSet(DeviceIo &io, Reporter report = reportToStandardError)
        : m_io(io), m_report(std::move(report)) {}
    ~PortSet() { close(); }
    PortSet(const PortSet &) = delete;
    PortSet &operator=(const PortSet &) = delete;

    void setConfig(PortsConfig config) { m_config = std::move(config); }
    void setBoardMaker(boards::BoardMaker maker) { m_makeBoard = std::move(maker); }

    // Opens and claims <devicePrefix>N for every discovered port at one of the
    // program's bases (after the configuration's mapping), and opens every board the
    // configuration names, after closing any held before. A board that cannot be
    // opened stays listed like a port that cannot be claimed (BoardPort.h). A port held by someone else is given up after kClaimLimit and one held
    // by another Tolvane at once: it stays listed, but its accesses fail, and the
    // reason goes to the reporter. Returns how many ports are listed. Writes no
    // register.
    std::size_t open(const std::string &procRoot = "/proc/sys/dev/parport",
                     const std::string &devicePrefix = "/dev/parport");
    // Releases and closes every claimed port and board.
    void close();
    // The listed ports' bases as seen, claimed or not.
    std::vector<uint16_t> bases() const;

    // Accesses as winio::readRegisters and winio::writeTarget decide them, against the
    // bases as seen; every access to a port that is not claimed fails.
    bool read(uint16_t address, uint32_t *value, uint8_t size);
    bool write(uint16_t address, uint32_t value, uint8_t size);

private:
    // The descriptor of a claimed port, or -1 with the reason reported.
    int claim(const PlannedPort &planned, const std::string &procRoot, const std::string &devicePrefix);
    std::optional<uint8_t> readRegister(winio::Location where);
    void addBoard(const PortMapping &mapping);

    DeviceIo &m_io;
    Reporter m_report;
    PortsConfig m_config;
    boards::BoardMaker m_makeBoard = boards::makeBoard;
    std::vector<uint16_t> m_bases; // the listed ports' bases as seen
    std::vector<int> m_fds;        // and their descriptors, -1: not claimed or a board
    std::vector<std::unique_ptr<boards::BoardPort>> m_boards; // the boards, null: a port
};

// tolvane-ports: one line per discovered port with its device, real base, the base
// the program sees it at and whether it can be claimed now. Claims nothing. Returns
// how many ports were listed.
std::size_t listPorts(std::ostream &out, DeviceIo &io, const PortsConfig &config,
                      const std::string &procRoot = "/proc/sys/dev/parport",
                      const std::string &devicePrefix = "/dev/parport");

// tolvane-ports: one line per relay board found, and per board that ports.conf names
// but that is not found, with the base the program sees it at. Switches nothing.
// Returns how many lines it listed.
std::size_t listBoards(std::ostream &out, const std::vector<boards::FoundBoard> &found, const PortsConfig &config);

// tolvane-ports: one line per GPIO chip with its lines in use and by whom, and the
// base a line of ports.conf gives lines of it; then each gpio line of ports.conf
// whose chip is not there. Returns how many lines it listed.
std::size_t listGpioChips(std::ostream &out, const std::vector<boards::GpioChipInfo> &chips,
                          const PortsConfig &config);

// tolvane-ports --suggest: example lines for relay boards on a single-board
// computer's header, on the chip whose lines carry the header's names (GPIO5).
void suggestGpioExamples(std::ostream &out, const std::vector<boards::GpioChipInfo> &chips);

// tolvane-ports --suggest: a ports.conf line for every board found that no line
// names yet, at the bases neither the configuration nor a printer port (given as
// the kernel's ports) takes; a board left without a base gets its line commented
// out. Returns how many boards it suggested lines for.
std::size_t suggestLines(std::ostream &out, const std::vector<boards::FoundBoard> &found, const PortsConfig &config,
                         const std::vector<ParportInfo> &ports);

} // namespace tolvane::ppdev
