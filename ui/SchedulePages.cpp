// The weekly schedule's pages, one per channel: the weekdays, three on-periods with
// their enable boxes and times, and arming and stopping the schedule.

#include "ui/Unit1.h"

#include "platform/Convert.h"
#include "platform/Errors.h"
#include "platform/Services.h"
#include "platform/Timer.h"
#include "ui/Widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTime>

namespace {

// The first default start of each page, after which every time steps by ten seconds:
// start 1, end 1, start 2, …, end 3.
constexpr int FirstDefaultSeconds[Channels] = {0, 2, 5, 7, 9, 12, 65, 120};

QString DefaultTime(int page, int slot)
{
    return QTime(17, 0).addSecs(FirstDefaultSeconds[page] + 10 * slot).toString(QStringLiteral("HH:mm:ss"));
}

// Page one's boxes are CheckBox17 … CheckBox24, CheckBox33, CheckBox34; every later
// page numbers its seven weekday boxes and three enable boxes in one run of ten.
int WeekdayBoxNumber(int page, int day)
{
    return page == 0 ? 17 + day : 35 + 10 * (page - 1) + day;
}

int EnableBoxNumber(int page, int period)
{
    static constexpr int pageOne[Periods] = {24, 33, 34};
    return page == 0 ? pageOne[period] : 42 + 10 * (page - 1) + period;
}

const char *const WeekdayCaptions[Weekdays] = {"一", "二", "三", "四", "五", "六", "日"};
constexpr int Wednesday = 2;

} // namespace

void TForm1::BuildSchedulePages()
{
    for (int page = 0; page < Channels; ++page) {
        tabSheet[page] = new QWidget;
        tabSheet[page]->setObjectName(QStringLiteral("TabSheet%1").arg(page + 1));
        PageControl1->addTab(tabSheet[page], ChannelName(page));

        auto *box = Place(new QGroupBox(QStringLiteral("周期时间定时(时间段)"), tabSheet[page]),
                          QStringLiteral("GroupBox%1").arg(6 + page), {8, 7, 369, 202});
        box->setEnabled(false);
        pageGroup[page] = box;

        // Created in the designed tab order: weekdays, the six time edits, the enable boxes.
        for (int day = 0; day < Weekdays; ++day) {
            weekdayBox[page][day] = MakeCheckBox(
                box, QStringLiteral("CheckBox%1").arg(WeekdayBoxNumber(page, day)),
                {80 + 32 * day, 40, 33, 17}, QString::fromUtf8(WeekdayCaptions[day]));
            weekdayBox[page][day]->setChecked(day == Wednesday);
        }
        for (int period = 0; period < Periods; ++period) {
            const int top = 80 + 40 * period;
            const int edit = 10 + 6 * page + 2 * period;
            startEdit[page][period] = MakeEdit(box, QStringLiteral("Edit%1").arg(edit),
                                               {144, top, 57, 21}, DefaultTime(page, 2 * period));
            endEdit[page][period] = MakeEdit(box, QStringLiteral("Edit%1").arg(edit + 1),
                                             {224, top, 57, 21}, DefaultTime(page, 2 * period + 1));
        }
        for (int period = 0; period < Periods; ++period) {
            auto *enable = MakeCheckBox(box, QStringLiteral("CheckBox%1").arg(EnableBoxNumber(page, period)),
                                        {24, 88 + 40 * period, 17, 17});
            enable->setChecked(true);
            enableBox[page][period] = enable;
        }

        const int firstLabel = 29 + 7 * page;
        MakeLabel(box, QStringLiteral("Label%1").arg(firstLabel), {16, 40, 60, 13},
                  QStringLiteral("星期选择："));
        for (int period = 0; period < Periods; ++period) {
            const int top = 88 + 40 * period;
            MakeLabel(box, QStringLiteral("Label%1").arg(firstLabel + 1 + 2 * period), {48, top, 91, 13},
                      QStringLiteral("\"开\"时间段选择%1:").arg(period + 1));
            MakeLabel(box, QStringLiteral("Label%1").arg(firstLabel + 2 + 2 * period), {208, top, 12, 13},
                      QStringLiteral("到"));
        }

        for (int period = 0; period < Periods; ++period) {
            connect(enableBox[page][period], &QCheckBox::toggled, this, [this, page, period] {
                RunGuarded([this, page, period] { PeriodEnableClick(page, period); });
            });
        }
    }
    PageControl1->setCurrentIndex(0);
}

void TForm1::PeriodEnableClick(int page, int period)
{
    const bool enabled = enableBox[page][period]->isChecked();
    startEdit[page][period]->setEnabled(enabled);
    endEdit[page][period]->setEnabled(enabled);
}

// Arms the schedule once every enabled period has a start and an end text that
// convert as times of day (a text of blanks is not converted here). A refused
// schedule stays blocked until it is stopped.
void TForm1::Button5Click()
{
    Button5->setEnabled(false);
    Button6->setEnabled(true);
    PageControl1->setEnabled(false);
    bool refused = false;
    for (int page = 0; page < Channels; ++page) {
        for (int period = 0; period < Periods; ++period) {
            if (!enableBox[page][period]->isChecked())
                continue;
            if (const QString problem = PeriodProblem(page, period); !problem.isEmpty()) {
                Platform().dialogs->ShowMessage(problem);
                refused = true;
            }
        }
    }
    if (!refused)
        Timer5->SetEnabled(true);
}

// Why an enabled period cannot be armed, or an empty string. A text that does not
// convert would fail every tick at its page, and the pages after it would never be
// switched; its own conversion error names it to the operator.
QString TForm1::PeriodProblem(int page, int period) const
{
    const QString start = startEdit[page][period]->text();
    const QString end = endEdit[page][period]->text();
    if (start.isEmpty() || end.isEmpty())
        return QStringLiteral("请输入开始和结束时间");
    try {
        for (const QString &text : {start, end}) {
            if (!text.trimmed().isEmpty())
                (void)StrToTime(text);
        }
    } catch (const EConvertError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

void TForm1::Button6Click()
{
    Timer5->SetEnabled(false);
    PageControl1->setEnabled(true);
    Button5->setEnabled(true);
    Button6->setEnabled(false);
    WriteOutputs(0);
}
