#include "ui/Widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <qdrawutil.h>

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

// Fusion, with the group boxes and the drop-down list drawn as the window was designed:
// - a group box's title sits on the frame's top line, which starts at half the title's
//   height, so that a control placed 16 px down a 41 px box is inside the frame
//   (Fusion starts the frame below the title);
// - a drop-down list shows its text in a white field beside the arrow button, as an
//   edit field does, instead of on Fusion's grey button face;
// - tabs are narrow enough for the eight channel pages to fit side by side.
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

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl part, const QWidget *widget) const override
    {
        if (const auto *box = TitledGroupBox(control, option)) {
            const int titleHeight = box->fontMetrics.height();
            if (part == SC_GroupBoxLabel)
                return {TitleLeft, 0, box->fontMetrics.horizontalAdvance(box->text), titleHeight};
            if (part == SC_GroupBoxFrame)
                return box->rect.adjusted(0, titleHeight / 2, 0, 0);
        }
        return QProxyStyle::subControlRect(control, option, part, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override
    {
        if (const auto *box = TitledGroupBox(control, option)) {
            DrawGroupBox(*box, painter, widget);
            return;
        }
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (control == CC_ComboBox && combo && !combo->editable) {
            QStyleOptionComboBox field(*combo);
            field.editable = true;
            QProxyStyle::drawComplexControl(control, &field, painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    static constexpr int TitleLeft = 8;

    // The group boxes this style draws itself: all but those with a check box.
    static const QStyleOptionGroupBox *TitledGroupBox(ComplexControl control,
                                                      const QStyleOptionComplex *option)
    {
        const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        if (control != CC_GroupBox || !box || (box->subControls & SC_GroupBoxCheckBox))
            return nullptr;
        return box;
    }

    // An etched frame, broken where the title stands on its top line with a little
    // room either side.
    void DrawGroupBox(const QStyleOptionGroupBox &box, QPainter *painter,
                      const QWidget *widget) const
    {
        const QRect title = subControlRect(CC_GroupBox, &box, SC_GroupBoxLabel, widget);
        painter->save();
        painter->setClipRegion(QRegion(box.rect) - title.adjusted(-2, 0, 2, 0));
        qDrawShadeRect(painter, subControlRect(CC_GroupBox, &box, SC_GroupBoxFrame, widget),
                       box.palette, true);
        painter->restore();
        drawItemText(painter, title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                     box.palette, box.state & State_Enabled, box.text, QPalette::WindowText);
    }
};

} // namespace

QStyle *CreateTolvaneStyle()
{
    return new TolvaneStyle;
}

void ShowText(QLineEdit *edit, const QString &text)
{
    if (edit->text() == text)
        return;
    const QSignalBlocker quiet(edit);
    edit->setText(text);
}
