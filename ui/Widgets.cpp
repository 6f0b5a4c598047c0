#include "ui/Widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QPushButton>
#include <QRadioButton>

QFont SansSerif(int pixels, bool bold)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

TShape::TShape(QWidget *parent, const QString &name, QPoint place, QColor brush)
    : QWidget(parent), m_brush(brush)
{
    Place(this, name, QRect(place, QSize(17, 17)));
}

void TShape::SetBrushColor(QColor color)
{
    if (color == m_brush)
        return;
    m_brush = color;
    update();
}

void TShape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    painter.setBrush(m_brush);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

QLabel *MakeLabel(QWidget *parent, const QString &name, const QRect &geometry,
                  const QString &text, bool autoSize)
{
    auto *label = Place(new QLabel(text, parent), name, geometry);
    if (autoSize)
        label->adjustSize();
    return label;
}

QCheckBox *MakeCheckBox(QWidget *parent, const QString &name, const QRect &geometry,
                        const QString &caption)
{
    return Place(new QCheckBox(caption, parent), name, geometry);
}

QRadioButton *MakeRadioButton(QWidget *parent, const QString &name, const QRect &geometry,
                              const QString &caption)
{
    return Place(new QRadioButton(caption, parent), name, geometry);
}

QLineEdit *MakeEdit(QWidget *parent, const QString &name, const QRect &geometry,
                    const QString &text)
{
    return Place(new QLineEdit(text, parent), name, geometry);
}

QPushButton *MakeButton(QWidget *parent, const QString &name, const QRect &geometry,
                        const QString &caption)
{
    auto *button = Place(new QPushButton(caption, parent), name, geometry);
    button->setAutoDefault(false);
    return button;
}

QGroupBox *MakeGroupBox(QWidget *parent, const QString &name, const QRect &geometry,
                        const QString &caption)
{
    auto *box = Place(new QGroupBox(caption, parent), name, geometry);
    box->setFont(SansSerif(13));
    return box;
}

void UseCaptionFont(QGroupBox *box)
{
    const QFont small = SansSerif(11);
    for (auto *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const auto *button = qobject_cast<QAbstractButton *>(child);
        const bool captioned = qobject_cast<QLabel *>(child)
            || qobject_cast<QPushButton *>(child) || (button && !button->text().isEmpty());
        if (captioned)
            child->setFont(small);
    }
}

namespace {

class TolvaneStyle : public QProxyStyle {
public:
    TolvaneStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) { }
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        if (metric == PM_TabBarTabHSpace)
            return 10;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

QStyle *CreateTolvaneStyle()
{
    return new TolvaneStyle;
}
