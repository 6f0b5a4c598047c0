#include "engine/BoxControl.h"

void BoxControl::OfferPowerOn(const PowerOn &current)
{
    m_powerOn = current;
    CheckSoon();
}

Outcome BoxControl::SetPowerOn(const QString &word)
{
    if (!m_powerOn)
        return {Outcome::NotNow, QStringLiteral("the power-on choice is kept only with a settings file (--settings)")};
    const std::optional<PowerOn> chosen = PowerOn::Parse(word);
    if (!chosen)
        return {Outcome::BadValue, QStringLiteral("power-on must be off, restore or a byte such as 0x81")};
    if (*chosen != *m_powerOn) {
        m_powerOn = chosen;
        emit PowerOnChosen(*chosen);
        CheckSoon();
    }
    return {};
}
