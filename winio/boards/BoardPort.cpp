#include "BoardPort.h"

#include <cstdio>

namespace tolvane::boards {

namespace {

std::string byteText(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

} // namespace

BoardPort::BoardPort(std::unique_ptr<RelayBoard> board, const BoardChoice &choice, uint16_t base, std::string origin,
                     winio::Reporter report)
    : m_board(std::move(board)), m_reverse(choice.reverse), m_base(base), m_origin(std::move(origin)),
      m_report(std::move(report))
{
}

void BoardPort::start()
{
    std::string why;
    m_open = m_board->open(std::nullopt, why);
    m_wasOpen = m_open;
    if (!m_open) {
        m_lostReported = true;
        m_report(m_origin + ": " + m_board->name() + ": " + why + failsText());
    }
}

void BoardPort::finish()
{
    if (m_open)
        m_board->finish();
}

std::string BoardPort::failsText() const
{
    return "; accesses to " + winio::baseText(m_base) + " fail until it can be used";
}

void BoardPort::reportLost(const std::string &why)
{
    if (m_lostReported)
        return;
    m_lostReported = true;
    m_report(m_board->name() + ": " + why + failsText());
}

void BoardPort::lose(const std::string &why)
{
    reportLost(why);
    m_board->close();
    m_open = false;
}

bool BoardPort::reachable(std::optional<uint8_t> writing)
{
    if (m_open)
        return true;
    // What the relays must show once it is open: the byte being written, or the last
    // one written before the board went. It is the first state the board is given.
    const std::optional<uint8_t> restore = m_wasOpen ? m_written : std::nullopt;
    const std::optional<uint8_t> hold = writing ? writing : restore;
    std::string why;
    if (!m_board->open(hold ? std::optional(relaysFrom(*hold)) : std::nullopt, why)) {
        reportLost(why);
        return false;
    }
    m_open = true;
    std::string restored;
    if (!writing && restore) {
        if (!m_board->set(relaysFrom(*restore), why)) {
            lose(why);
            return false;
        }
        restored = "; relays set to " + byteText(*restore) + " again";
    }
    // A board found only now is news as well: the first report said it was not.
    m_report(m_board->name() + (m_wasOpen ? " is back" : " found") + restored);
    m_wasOpen = true;
    m_lostReported = false;
    return true;
}

uint8_t BoardPort::dataFrom(Relays relays) const
{
    uint8_t data = 0;
    for (int relay = 0; relay < m_board->channels(); ++relay) {
        if (relays & (1u << relay))
            data |= uint8_t(1u << (m_reverse ? 7 - relay : relay));
    }
    return data;
}

Relays BoardPort::relaysFrom(uint8_t data) const
{
    Relays relays = 0;
    for (int relay = 0; relay < m_board->channels(); ++relay) {
        if (data & (1u << (m_reverse ? 7 - relay : relay)))
            relays |= Relays(1u << relay);
    }
    return relays;
}

std::optional<uint8_t> BoardPort::read(winio::Register reg)
{
    if (!reachable(std::nullopt))
        return std::nullopt;
    if (reg == winio::Register::Status)
        return winio::kIdleStatus;
    if (reg == winio::Register::Control)
        return m_control;
    std::string why;
    const auto relays = m_board->get(why);
    if (!relays) {
        lose(why);
        return std::nullopt;
    }
    return dataFrom(*relays);
}

bool BoardPort::write(winio::Register reg, uint8_t value)
{
    const bool data = reg == winio::Register::Data;
    // A data write sets every relay anyway: no restoring first.
    if (!reachable(data ? std::optional(value) : std::nullopt))
        return false;
    if (!data) {
        m_control = value;
        return true;
    }
    std::string why;
    if (!m_board->set(relaysFrom(value), why)) {
        lose(why);
        return false;
    }
    m_written = value;
    return true;
}

} // namespace tolvane::boards
