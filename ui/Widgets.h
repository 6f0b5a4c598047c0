#pragma once
// Small helpers that place the designed controls: every control gets its designed
// name as objectName, its pixel place and its font, with no layouts.

#include "channels/Channels.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSignalBlocker>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// A control's own enabled flag, whatever its containers' flags are.
inline bool OwnEnabled(const QWidget *control)
{
    return !control->testAttribute(Qt::WA_ForceDisabled);
}

// The window font: "MS Sans Serif" at the given pixel height; fontconfig substitutes.
QFont SansSerif(int pixels, bool bold = false);

// A lamp: a circle filled with its brush colour.
class TShape : public QWidget {
    Q_OBJECT
public:
    TShape(QWidget *parent, const QString &name, QPoint place, QColor brush);
    QColor BrushColor() const { return m_brush; }
    void SetBrushColor(QColor color);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_brush;
};

template <class W>
W *Place(W *widget, const QString &name, const QRect &geometry)
{
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    return widget;
}

// A label with a fixed size, or sized to its text when autoSize is set.
QLabel *MakeLabel(QWidget *parent, const QString &name, const QRect &geometry,
                  const QString &text, bool autoSize = false);
QCheckBox *MakeCheckBox(QWidget *parent, const QString &name, const QRect &geometry,
                        const QString &caption = QString());
QRadioButton *MakeRadioButton(QWidget *parent, const QString &name, const QRect &geometry,
                              const QString &caption = QString());
QLineEdit *MakeEdit(QWidget *parent, const QString &name, const QRect &geometry,
                    const QString &text);
QPushButton *MakeButton(QWidget *parent, const QString &name, const QRect &geometry,
                        const QString &caption);
QGroupBox *MakeGroupBox(QWidget *parent, const QString &name, const QRect &geometry,
                        const QString &caption);

// Inside the five main panels, captioned controls use the window's 11-pixel font while
// the group box caption and the caption-less controls keep the box's 13-pixel font.
void UseCaptionFont(QGroupBox *box);

// Shows a mark or a text the box holds, without handing it back to the box as the
// operator's change.
template <class Button>
void ShowChecked(Button *button, bool checked)
{
    const QSignalBlocker quiet(button);
    button->setChecked(checked);
}

// Only a text that differs is set, so that the cursor of one being typed stays.
void ShowText(QLineEdit *edit, const QString &text);

// The program's look: Fusion, with group boxes, the drop-down list and the tabs drawn
// as the window was designed.
QStyle *CreateTolvaneStyle();
