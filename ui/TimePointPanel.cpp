// Daily time point: per row an off box, an on box, a channel button and a time.

#include "ui/Unit1.h"

#include "platform/Services.h"
#include "ui/Widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

// Names a row's control for Handle as group title, channel name and box caption, separated by
// spaces. The channel buttons are made without a caption, so they pass null and the name ends at
// the channel.
QString TForm1::RowControl(int row, const QAbstractButton *box) const
{
    const QString channel = GroupBox2->title() + QLatin1Char(' ') + ChannelName(row);
    return box ? channel + QLatin1Char(' ') + box->text() : channel;
}

// Needs GroupBox2 to exist, as it is the parent of every widget here. The object numbers run on
// within each kind of widget: row 0 has off box CheckBox1 and on box CheckBox9, and row 2 has
// CheckBox3 and CheckBox11.
void TForm1::BuildTimePointPanel()
{
    auto top = [](int row) { return 32 * (row + 1); };
    // Created column by column in the designed tab order: off boxes, edits, on boxes,
    // channel buttons.
    for (int row = 0; row < Channels; ++row)
        offBox[row] = MakeCheckBox(GroupBox2, QStringLiteral("CheckBox%1").arg(row + 1),
                                   {8, top(row), 33, 17}, QStringLiteral("关"));
    for (int row = 0; row < Channels; ++row)
        timeEdit[row] = MakeEdit(GroupBox2, QStringLiteral("Edit%1").arg(row + 1),
                                 {184, top(row) - 8, 89, 24}, QString());
    for (int row = 0; row < Channels; ++row)
        onBox[row] = MakeCheckBox(GroupBox2, QStringLiteral("CheckBox%1").arg(row + 9),
                                  {56, top(row), 33, 17}, QStringLiteral("开"));
    for (int row = 0; row < Channels; ++row)
        channelButton[row] = MakeRadioButton(GroupBox2, QStringLiteral("RadioButton%1").arg(row + 6),
                                             {104, top(row), 17, 17});
    for (int row = 0; row < Channels; ++row)
        MakeLabel(GroupBox2, QStringLiteral("Label%1").arg(row + 9), {128, top(row), 39, 13},
                  ChannelName(row) + QLatin1Char(':'));
    UseCaptionFont(GroupBox2);

    for (int row = 0; row < Channels; ++row) {
        connect(offBox[row], &QCheckBox::toggled, this, [this, row](bool checked) {
            Handle(RowControl(row, offBox[row]), [this, row, checked] { m_box.TickOffBox(row, checked); });
        });
        connect(onBox[row], &QCheckBox::toggled, this, [this, row](bool checked) {
            Handle(RowControl(row, onBox[row]), [this, row, checked] { m_box.TickOnBox(row, checked); });
        });
        // Picking another row toggles two buttons, the one left and the one chosen. Only the one
        // that becomes checked counts as a pick; without the test, the row being left would be
        // picked too.
        connect(channelButton[row], &QRadioButton::toggled, this, [this, row](bool checked) {
            if (checked)
                Handle(RowControl(row, nullptr), [this, row] { m_box.PickTimePointRow(row); });
        });
        // This fires on each edit of the text, so the box also receives half-typed times such as
        // "12:".
        connect(timeEdit[row], &QLineEdit::textChanged, this,
                [this, row](const QString &text) { m_box.TypeTime(row, text); });
    }
}

// Copies the model's rows into the widgets. The group's flag outranks the row flags: while
// GroupBox2 is disabled, no box or edit in it takes input, whatever its own flag says.
void TForm1::ShowTimePoints(const BoxModel &model)
{
    GroupBox2->setEnabled(model.timePointPanel);
    for (int row = 0; row < Channels; ++row) {
        // Only a chosen row's channel button is set, and the exclusive radio buttons clear the
        // previous one themselves. If the model has no chosen row, the button checked before stays
        // checked.
        const BoxModel::Row &r = model.rows[row];
        if (r.chosen)
            ShowChecked(channelButton[row], true);
        ShowChecked(offBox[row], r.off.checked);
        offBox[row]->setEnabled(r.off.enabled);
        ShowChecked(onBox[row], r.on.checked);
        onBox[row]->setEnabled(r.on.enabled);
        ShowText(timeEdit[row], r.time.text);
        timeEdit[row]->setEnabled(r.time.enabled);
    }
}
