#include "FtdiRelay.h"

namespace tolvane::boards {

namespace {

using namespace ftdirelay;

std::string withAdvice(const FtdiError &error)
{
    std::string text = error.text;
    if (error.denied)
        text += "; " + udevAdvice();
    return text;
}

std::string lostError(const FtdiError &error)
{
    return notAnswering(error.text);
}

std::string chipsText(const std::vector<FtdiDevice> &devices)
{
    std::string text;
    for (const FtdiDevice &device : devices)
        text += (text.empty() ? " " : ", ") + (device.serial.empty() ? "(no serial)" : device.serial) + " at USB "
            + device.path;
    return text;
}

} // namespace

std::vector<FoundFtdiBoard> findFtdiBoards(FtdiLink &link)
{
    std::vector<FoundFtdiBoard> found;
    for (const FtdiDevice &device : link.devices()) {
        FoundFtdiBoard board{device.path, device.serial, device.description, {}, {}};
        FtdiError error;
        if (device.error)
            board.error = withAdvice(*device.error);
        else if (!(board.pins = link.peekPins(device.path, error)))
            board.error = withAdvice(error);
        found.push_back(std::move(board));
    }
    return found;
}

FtdiRelay::FtdiRelay(const BoardChoice &line, FtdiLink &link)
    : m_line(line), m_link(link), m_channels(line.channels.value_or(kDefaultChannels))
{
}

std::string FtdiRelay::name() const
{
    std::string name = "FTDI relay board";
    const std::string &serial = m_line.serial.empty() && m_chip ? m_device.serial : m_line.serial;
    if (!serial.empty())
        name += " " + serial;
    if (m_chip)
        name += " (USB " + m_device.path + ")";
    return name;
}

std::optional<FtdiDevice> FtdiRelay::choose(std::string &why)
{
    std::vector<FtdiDevice> matches;
    std::string refused; // why the serial of a chip that may be the board could not be read
    for (const FtdiDevice &device : m_link.devices()) {
        if (m_line.serial.empty() || device.serial == m_line.serial)
            matches.push_back(device);
        else if (device.error)
            refused = "cannot read the serial number of the FTDI chip at USB " + device.path + ": "
                + withAdvice(*device.error);
    }
    if (matches.empty()) {
        why = !refused.empty() ? refused : "not plugged in (tolvane-ports lists the boards it finds)";
        return std::nullopt;
    }
    if (matches.size() > 1) {
        why = std::to_string(matches.size()) + " FTDI chips (0403:6001) answer to this line:" + chipsText(matches)
            + (m_line.serial.empty() ? "; choose one with serial="
                                     : "; they share one serial number, so leave only one plugged in");
        return std::nullopt;
    }
    return matches.front();
}

bool FtdiRelay::open(std::optional<Relays> hold, std::string &why)
{
    close();
    const auto device = choose(why);
    if (!device)
        return false;
    FtdiError error;
    auto chip = m_link.open(device->path, error);
    if (!chip) {
        why = "cannot open the FTDI chip at USB " + device->path + ": " + withAdvice(error);
        return false;
    }
    const bool keptPower = m_device.address != 0 && device->address == m_device.address && device->path == m_device.path;
    if (!takeOver(*chip, hold, keptPower, why))
        return false;
    m_chip = std::move(chip);
    m_device = *device;
    return true;
}

bool FtdiRelay::takeOver(FtdiChip &chip, std::optional<Relays> hold, bool keptPower, std::string &why)
{
    const uint8_t outputs = outputPins(m_channels);
    const uint8_t pins = hold.value_or(0) & outputs;
    // The chip puts a byte on its pins only in bit-bang mode (before, a write goes out
    // on its serial line), and drives the byte last written (its latch) on the pins
    // the mode makes outputs. So:
    // - A chip that kept power since this program last wrote to it is still in
    //   bit-bang mode: libftdi's open resets its buffers, not its mode, and setting
    //   the mode again keeps the pins at the latch, the relays as they are, until
    //   'hold' is written.
    // - A chip enumerated afresh (plugged in again, or a USB reset) starts with its
    //   pins as inputs: the byte goes to the latch in bit-bang mode with no outputs,
    //   and only then are the pins made outputs, already at 'hold'.
    // - Without 'hold' (the program's start) every relay goes off, as other boards
    //   start. The levels found tell nothing: a fresh chip's pins are inputs that
    //   pull-ups hold high, and writing those back would switch every relay on.
    const bool ok = keptPower || !hold
        ? chip.setBitbang(outputs) && chip.write(pins)
        : chip.setBitbang(0) && chip.write(pins) && chip.setBitbang(outputs);
    if (!ok)
        why = lostError(chip.lastError());
    return ok;
}

bool FtdiRelay::set(Relays relays, std::string &why)
{
    const uint8_t pins = relays & outputPins(m_channels);
    if (!m_chip || !m_chip->write(pins)) {
        why = m_chip ? lostError(m_chip->lastError()) : "is not open";
        return false;
    }
    return switched(get(why), pins, "its pins show", why);
}

std::optional<Relays> FtdiRelay::get(std::string &why)
{
    const auto pins = m_chip ? m_chip->readPins() : std::nullopt;
    if (!pins) {
        why = m_chip ? lostError(m_chip->lastError()) : "is not open";
        return std::nullopt;
    }
    return Relays(*pins & outputPins(m_channels));
}

void FtdiRelay::close()
{
    m_chip.reset();
}

} // namespace tolvane::boards
