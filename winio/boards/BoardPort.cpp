#include "BoardPort.h"

#include <cstdio>

#include <pthread.h>
#include <sched.h>

namespace tolvane::boards {

namespace {

std::string byteText(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

void scheduleAs(int policy)
{
    const sched_param none{};
    pthread_setschedparam(pthread_self(), policy, &none);
}

} // namespace

BoardPort::BoardPort(std::unique_ptr<RelayBoard> board, const BoardChoice &choice, uint16_t base, std::string origin,
                     winio::Reporter report)
    : m_board(std::move(board)), m_reverse(choice.reverse), m_base(base), m_origin(std::move(origin)),
      m_report(std::move(report)), m_opener([this](std::stop_token stop) { openWhenAsked(stop); })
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

void BoardPort::settle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_opening != Opening::Running; });
}

void BoardPort::finish()
{
    settle();
    if (reachable(true, false))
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

bool BoardPort::reachable(bool restore, bool again)
{
    if (m_open)
        return true;
    {
        const std::lock_guard lock(m_mutex);
        if (m_opening == Opening::Running)
            return false;
        if (m_opening == Opening::None) {
            if (again) {
                m_hold = m_written ? std::optional(relaysFrom(*m_written)) : std::nullopt;
                m_opening = Opening::Running;
                m_changed.notify_all();
            }
            return false;
        }
        m_opening = Opening::None;
    }
    return takeUp(restore);
}

// The board the port's thread opened, its relays held at m_written if known: set to
// that byte again, for a board whose opening switches nothing.
bool BoardPort::takeUp(bool restore)
{
    m_open = true;
    std::string restored;
    if (restore && m_written) {
        std::string why;
        if (!m_board->set(relaysFrom(*m_written), why)) {
            lose(why);
            return false;
        }
        restored = "; relays set to " + byteText(*m_written) + " again";
    }
    // A board found only now is news as well: the first report said it was not.
    m_report(m_board->name() + (m_wasOpen ? " is back" : " found") + restored);
    m_wasOpen = true;
    m_lostReported = false;
    return true;
}

// Waits as a batch thread, which a wake-up never lets take the processor from the
// thread that woke it: on a single processor the access that asked for the open ends
// first. Opens as a normal thread, as the threads a board starts then inherit it.
void BoardPort::openWhenAsked(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        scheduleAs(SCHED_BATCH);
        if (!m_changed.wait(lock, stop, [this] { return m_opening == Opening::Running; }))
            return;
        scheduleAs(SCHED_OTHER);
        const std::optional<Relays> hold = m_hold;
        lock.unlock();
        std::string why; // reported already, when the board went or at start
        const bool opened = m_board->open(hold, why);
        lock.lock();
        m_opening = opened ? Opening::Opened : Opening::None;
        m_changed.notify_all();
    }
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
    if (!reachable(true))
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
    if (!reachable(!data))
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
