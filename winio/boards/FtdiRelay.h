#pragma once
// FTDI bit-bang relay boards through libftdi (FtdiRelayProtocol.h).

#include "BoardChoice.h"
#include "FtdiRelayProtocol.h"
#include "RelayBoard.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::boards {

// Why a call to libftdi failed: its own words, and whether the device node refuses
// this user (what the udev rules are for).
struct FtdiError {
    std::string text;
    bool denied = false;
};

// An FTDI 0403:6001 chip on the bus, as found without claiming it.
struct FtdiDevice {
    std::string path;        // where it is plugged in, as sysfs names it: "1-1.4"
    std::string serial;      // empty when it could not be read
    std::string description; // the product string: "FT245R USB FIFO"
    std::optional<FtdiError> error; // why the strings could not be read
    int address = 0; // its USB device number, a new one each time the bus enumerates it
};

// A chip opened and claimed. Destroying it closes it and leaves its pins as they
// are: bit-bang mode stays on, so the relays hold.
class FtdiChip {
public:
    virtual ~FtdiChip() = default;
    // Bit-bang mode with 'outputs' as the output pins.
    virtual bool setBitbang(uint8_t outputs) = 0;
    // One byte onto the output pins.
    virtual bool write(uint8_t pins) = 0;
    virtual std::optional<uint8_t> readPins() = 0;
    // Why the last call failed.
    virtual FtdiError lastError() const = 0;
};

// The calls into libftdi; tests put a fake in their place.
class FtdiLink {
public:
    virtual ~FtdiLink() = default;
    virtual std::vector<FtdiDevice> devices() = 0;
    // The pins of the chip at 'path', read without claiming it or changing its mode.
    virtual std::optional<uint8_t> peekPins(const std::string &path, FtdiError &error) = 0;
    // Opens and claims the chip at 'path'; nothing, with 'error', when it cannot.
    virtual std::unique_ptr<FtdiChip> open(const std::string &path, FtdiError &error) = 0;
};

// The only part of the program that includes <ftdi.h>.
class SystemFtdi final : public FtdiLink {
public:
    std::vector<FtdiDevice> devices() override;
    std::optional<uint8_t> peekPins(const std::string &path, FtdiError &error) override;
    std::unique_ptr<FtdiChip> open(const std::string &path, FtdiError &error) override;
};

// An FTDI chip found on the system, for listings: any 0403:6001 chip, as it cannot
// tell a relay board from a serial cable. Its pins are read without opening it
// for use, so listing switches nothing.
struct FoundFtdiBoard {
    std::string path;
    std::string serial;
    std::string description;
    std::string error; // why its serial or pins could not be read
    std::optional<uint8_t> pins;
};
std::vector<FoundFtdiBoard> findFtdiBoards(FtdiLink &link);

class FtdiRelay final : public RelayBoard {
public:
    FtdiRelay(const BoardChoice &line, FtdiLink &link);
    ~FtdiRelay() override { close(); }

    std::string name() const override;
    bool open(std::optional<Relays> hold, std::string &why) override;
    int channels() const override { return m_channels; }
    bool set(Relays relays, std::string &why) override;
    std::optional<Relays> get(std::string &why) override;
    void close() override;

private:
    // The one device the line names, or nothing with 'why'.
    std::optional<FtdiDevice> choose(std::string &why);
    // Puts the chip in bit-bang mode, its pins at 'hold' (all off without it).
    // 'keptPower': the chip is the one last open, never enumerated again since.
    bool takeOver(FtdiChip &chip, std::optional<Relays> hold, bool keptPower, std::string &why);

    BoardChoice m_line; // what ports.conf says of the board
    FtdiLink &m_link;
    int m_channels;
    std::unique_ptr<FtdiChip> m_chip;
    FtdiDevice m_device; // the one open
};

} // namespace tolvane::boards
