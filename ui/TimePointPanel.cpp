// Daily time point: each row arms its channel to switch off ("关") or on ("开") when
// the clock's time of day, in the long time format, equals the row's typed text.

#include "ui/Unit1.h"

#include "platform/Services.h"
#include "platform/TimeText.h"
#include "ui/Widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

const QString TimePrompt = QStringLiteral("在此输入时间");

namespace {

// A row is compared with the clock's text character for character, so a text the
// clock never shows (the prompt, "8:00:00" where the clock writes "08:00:00") would
// leave the row armed for ever without a word. Its arming says so.
void WarnIfNeverMatches(const QLineEdit *edit)
{
    if (IsLongTimeText(edit->text()))
        return;
    Platform().dialogs->ShowMessage(QStringLiteral("此时间不会被匹配，请按时钟的格式输入，例如 ")
                                    + LongTimeText(QTime(18, 1, 55)));
}

} // namespace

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
                                 {184, top(row) - 8, 89, 24},
                                 row == 0 ? QStringLiteral("18:01:55") : TimePrompt);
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
        connect(offBox[row], &QCheckBox::toggled, this,
                [this, row] { RunGuarded([this, row] { OffBoxClick(row); }); });
        connect(onBox[row], &QCheckBox::toggled, this,
                [this, row] { RunGuarded([this, row] { OnBoxClick(row); }); });
        connect(channelButton[row], &QRadioButton::toggled, this, [this, row](bool checked) {
            if (checked)
                RunGuarded([this, row] { ChannelButtonClick(row); });
        });
    }
}

void TForm1::ClearTimePointActions()
{
    for (int row = 0; row < Channels; ++row)
        SetChecked(offBox[row], false, [this, row] { OffBoxClick(row); });
    for (int row = 0; row < Channels; ++row)
        SetChecked(onBox[row], false, [this, row] { OnBoxClick(row); });
}

void TForm1::ChannelButtonClick(int chosen)
{
    ClearTimePointActions();
    WriteOutputs(0);
    for (int row = 0; row < Channels; ++row) {
        offBox[row]->setEnabled(row == chosen);
        onBox[row]->setEnabled(row == chosen);
        timeEdit[row]->setEnabled(row == chosen);
    }
}

// Arming to switch off switches the channel on at once, alone.
void TForm1::OffBoxClick(int row)
{
    if (!offBox[row]->isChecked())
        return;
    onBox[row]->setEnabled(true);
    SetChecked(onBox[row], false, [this, row] { OnBoxClick(row); });
    offBox[row]->setEnabled(false);
    WriteOutputs(1 << ManualChannelBit(row));
    WarnIfNeverMatches(timeEdit[row]);
}

// Arming to switch on switches every channel off at once.
void TForm1::OnBoxClick(int row)
{
    if (!onBox[row]->isChecked())
        return;
    offBox[row]->setEnabled(true);
    SetChecked(offBox[row], false, [this, row] { OffBoxClick(row); });
    onBox[row]->setEnabled(false);
    WriteOutputs(0);
    WarnIfNeverMatches(timeEdit[row]);
}

void TForm1::Timer3Timer()
{
    for (int row = 0; row < Channels; ++row) {
        if (timeEdit[row]->text() != LongTimeText(Platform().clock->Now().time()))
            continue;
        if (offBox[row]->isChecked()) {
            WriteOutputs(0);
            offBox[row]->setEnabled(true);
            SetChecked(offBox[row], false, [this, row] { OffBoxClick(row); });
        }
        if (onBox[row]->isChecked()) {
            WriteOutputs(1 << ManualChannelBit(row));
            onBox[row]->setEnabled(true);
            SetChecked(onBox[row], false, [this, row] { OnBoxClick(row); });
        }
    }
}
