#include "engine/PowerOn.h"

#include <QRegularExpression>

std::optional<PowerOn> PowerOn::Parse(const QString &text)
{
    if (text == QLatin1String("off"))
        return PowerOn{Off, 0};
    if (text == QLatin1String("restore"))
        return PowerOn{Restore, 0};
    static const QRegularExpression byte(QStringLiteral("^(0x[0-9A-Fa-f]{1,2}|[0-9]{1,3})$"));
    bool ok = byte.match(text).hasMatch();
    const uint value = ok ? text.toUInt(&ok, 0) : 0;
    if (!ok || value > 0xFF)
        return std::nullopt;
    return PowerOn{Fixed, quint8(value)};
}

QString PowerOn::Text() const
{
    switch (kind) {
    case Off: return QStringLiteral("off");
    case Restore: return QStringLiteral("restore");
    case Fixed: break;
    }
    return QStringLiteral("0x") + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}
