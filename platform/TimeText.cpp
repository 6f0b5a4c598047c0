#include "platform/TimeText.h"

#include <ctime>

namespace {

constexpr double MillisecondsPerDay = 24.0 * 60 * 60 * 1000;

} // namespace

double TimeOfDay(const QTime &t)
{
    return t.msecsSinceStartOfDay() / MillisecondsPerDay;
}

QString LongTimeText(const QTime &t)
{
    std::tm parts{};
    parts.tm_hour = t.hour();
    parts.tm_min = t.minute();
    parts.tm_sec = t.second();
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%X", &parts);
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}
