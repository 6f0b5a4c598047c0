#include "RelayIndicator.h"

#include "channels/Channels.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

constexpr int TileWidth = 110;
constexpr int TileHeight = 196;
constexpr qreal LampRadius = 38;
constexpr qreal LampTop = 14;

const QColor TileColor(0x27, 0x2c, 0x33);
const QColor LitRim(0xff, 0xb3, 0x00);
const QColor DarkRim(0x4a, 0x50, 0x58);
const QColor TitleColor(0xf2, 0xf4, 0xf7);
const QColor CaptionColor(0xa9, 0xb2, 0xbd);

QFont PixelFont(QFont font, int pixels, bool bold)
{
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

} // namespace

RelayIndicator::RelayIndicator(int bit, QWidget *parent) : QWidget(parent), m_bit(bit)
{
    setObjectName(QStringLiteral("relayD%1").arg(bit));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(Title());
}

void RelayIndicator::SetLit(bool lit)
{
    if (lit == m_lit)
        return;
    m_lit = lit;
    update();
}

QString RelayIndicator::Title() const
{
    return QStringLiteral("D%1 · pin %2").arg(m_bit).arg(m_bit + 2);
}

// Named as on the main window's manual panel. Counting from the top bit is its own
// inverse: the channel that drives bit b there is ManualChannelBit(b).
QString RelayIndicator::Caption() const
{
    return ChannelName(ManualChannelBit(m_bit));
}

QSize RelayIndicator::sizeHint() const
{
    return {TileWidth, TileHeight};
}

void RelayIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const bool shown = m_lit && isEnabled();
    painter.setPen(QPen(shown ? LitRim : TileColor.lighter(130), shown ? 2.5 : 1));
    painter.setBrush(TileColor);
    painter.drawRoundedRect(tile, 10, 10);

    PaintLamp(painter, {tile.center().x(), LampTop + LampRadius + 4});

    const qreal textTop = LampTop + 2 * LampRadius + 20;
    painter.setPen(isEnabled() ? TitleColor : CaptionColor);
    painter.setFont(PixelFont(font(), 17, true));
    painter.drawText(QRectF(0, textTop, width(), 26), Qt::AlignCenter, Title());
    painter.setPen(CaptionColor);
    painter.setFont(PixelFont(font(), 16, false));
    painter.drawText(QRectF(0, textTop + 30, width(), 26), Qt::AlignCenter, Caption());
}

// A lit lamp glows amber with "ON" on it; a dark one is a grey dome with "OFF". While
// the port cannot be read the lamp is only an outline: its state is unknown.
void RelayIndicator::PaintLamp(QPainter &painter, QPointF centre) const
{
    const QRectF lamp(centre.x() - LampRadius, centre.y() - LampRadius, 2 * LampRadius, 2 * LampRadius);
    if (!isEnabled()) {
        painter.setPen(QPen(DarkRim, 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(lamp);
        return;
    }
    QRadialGradient fill(centre - QPointF(LampRadius / 3, LampRadius / 3), LampRadius * 1.3);
    if (m_lit) {
        QRadialGradient glow(centre, LampRadius + 12);
        glow.setColorAt(0.7, QColor(0xff, 0xb3, 0x00, 150));
        glow.setColorAt(1, QColor(0xff, 0xb3, 0x00, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, LampRadius + 12, LampRadius + 12);
        fill.setColorAt(0, QColor(0xff, 0xf6, 0xd0));
        fill.setColorAt(0.45, QColor(0xff, 0xc8, 0x20));
        fill.setColorAt(1, QColor(0xff, 0x8a, 0x00));
    } else {
        fill.setColorAt(0, QColor(0x5c, 0x63, 0x6d));
        fill.setColorAt(1, QColor(0x25, 0x29, 0x2f));
    }
    painter.setPen(QPen(m_lit ? LitRim.darker(120) : DarkRim, 2));
    painter.setBrush(fill);
    painter.drawEllipse(lamp);

    painter.setPen(m_lit ? QColor(0x4a, 0x2a, 0x00) : CaptionColor);
    painter.setFont(PixelFont(font(), m_lit ? 24 : 18, true));
    painter.drawText(lamp, Qt::AlignCenter, m_lit ? tr("ON") : tr("OFF"));
}
