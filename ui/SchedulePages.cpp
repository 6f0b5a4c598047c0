// The weekly schedule's pages, one per channel: the weekdays, three on-periods with
// their enable boxes and times.

#include "ui/Unit1.h"

#include "platform/Services.h"
#include "ui/Widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Page one's boxes are CheckBox17 … CheckBox24, CheckBox33, CheckBox34; every later
// page numbers its seven weekday boxes and three enable boxes in one run of ten.
int WeekdayBoxNumber(int page, int day)
{
    // Page 0 gives its days 17 to 23. Page 1 starts at 35, so its last day is CheckBox41, and page
    // 2 starts ten higher at 45.
    return page == 0 ? 17 + day : 35 + 10 * (page - 1) + day;
}

int EnableBoxNumber(int page, int period)
{
    static constexpr int pageOne[Periods] = {24, 33, 34};
    // Page 0 follows no formula, so its three numbers are listed. For page 2, period 1 the formula
    // gives 42 + 10 + 1 = 53, after that page's weekday boxes 45 to 51 and its first enable box
    // 52.
    return page == 0 ? pageOne[period] : 42 + 10 * (page - 1) + period;
}

// Monday comes first, so that a day index means the same here as in Timer5Timer, which takes
// dayOfWeek() - 1. Reordering the captions would label the boxes with the wrong day.
const char *const WeekdayCaptions[Weekdays] = {"一", "二", "三", "四", "五", "六", "日"};

} // namespace

void TForm1::BuildSchedulePages()
{
    for (int page = 0; page < Channels; ++page) {
        tabSheet[page] = new QWidget;
        tabSheet[page]->setObjectName(QStringLiteral("TabSheet%1").arg(page + 1));
        PageControl1->addTab(tabSheet[page], ChannelName(page));

        // The numbering goes on from GroupBox5, the last group box BuildFrame names itself.
        auto *box = Place(new QGroupBox(QStringLiteral("周期时间定时(时间段)"), tabSheet[page]),
                          QStringLiteral("GroupBox%1").arg(6 + page), {8, 7, 369, 202});
        box->setEnabled(false);
        pageGroup[page] = box;

        // Created in the designed tab order: weekdays, the six time edits, the enable boxes.
        for (int day = 0; day < Weekdays; ++day) {
            weekdayBox[page][day] = MakeCheckBox(
                box, QStringLiteral("CheckBox%1").arg(WeekdayBoxNumber(page, day)),
                {80 + 32 * day, 40, 33, 17}, QString::fromUtf8(WeekdayCaptions[day]));
        }
        for (int period = 0; period < Periods; ++period) {
            const int top = 80 + 40 * period;
            // Start and end edits alternate, six to a page: page 0 holds Edit10 to Edit15, and
            // page 1, period 2 gets 10 + 6 + 4 = 20 for its start and 21 for its end.
            const int edit = 10 + 6 * page + 2 * period;
            startEdit[page][period] = MakeEdit(box, QStringLiteral("Edit%1").arg(edit),
                                               {144, top, 57, 21}, QString());
            endEdit[page][period] = MakeEdit(box, QStringLiteral("Edit%1").arg(edit + 1),
                                             {224, top, 57, 21}, QString());
        }
        for (int period = 0; period < Periods; ++period) {
            enableBox[page][period] = MakeCheckBox(
                box, QStringLiteral("CheckBox%1").arg(EnableBoxNumber(page, period)), {24, 88 + 40 * period, 17, 17});
        }

        // Seven labels to a page: one for the weekdays, then a pair per period. Page 0 uses
        // Label29 to Label35, and page 1 begins at Label36.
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

        // The signals are connected only once the page's widgets exist, because ConnectPage reads
        // their pointers from the arrays.
        ConnectPage(page);
    }
    PageControl1->setCurrentIndex(0);
}

// Weekday ticks and typed times go straight to the box, while the enable boxes pass through
// Handle, which names the caller and guards the call. The signals used here also fire when code
// changes a widget, so a plain setChecked or setText on one of them would run its handler as well.
void TForm1::ConnectPage(int page)
{
    for (int day = 0; day < Weekdays; ++day) {
        connect(weekdayBox[page][day], &QCheckBox::toggled, this,
                [this, page, day](bool checked) { m_box.TickWeekday(page, day, checked); });
    }
    for (int period = 0; period < Periods; ++period) {
        connect(enableBox[page][period], &QCheckBox::toggled, this, [this, page, period](bool checked) {
            Handle(QStringLiteral("%1 %2").arg(PageControl1->tabText(page)).arg(period + 1),
                   [this, page, period, checked] { m_box.TickPeriod(page, period, checked); });
        });
        // The flag is captured by value, so each edit's handler keeps its own end or start marker
        // after the loop has moved on.
        for (const bool end : {false, true}) {
            connect((end ? endEdit : startEdit)[page][period], &QLineEdit::textChanged, this,
                    [this, page, period, end](const QString &text) { m_box.TypePeriodTime(page, period, end, text); });
        }
    }
}

// Disabling a parent widget disables its children in Qt, so a time edit takes input only while
// pagesUsable, pagesOpened and its own enabled flag are all true. The weekday and enable boxes
// depend on the first two alone.
void TForm1::ShowSchedule(const BoxModel &model)
{
    PageControl1->setEnabled(model.pagesUsable);
    for (int page = 0; page < Channels; ++page) {
        const BoxModel::Page &p = model.pages[page];
        pageGroup[page]->setEnabled(model.pagesOpened);
        for (int day = 0; day < Weekdays; ++day)
            ShowChecked(weekdayBox[page][day], p.weekdays[day]);
        for (int period = 0; period < Periods; ++period) {
            const BoxModel::Period &q = p.periods[period];
            ShowChecked(enableBox[page][period], q.enabled);
            ShowText(startEdit[page][period], q.start.text);
            startEdit[page][period]->setEnabled(q.start.enabled);
            ShowText(endEdit[page][period], q.end.text);
            endEdit[page][period]->setEnabled(q.end.enabled);
        }
    }
    // These buttons sit beside the tab widget, not inside it, so disabling the pages leaves them
    // alone and each needs its own flag.
    Button5->setEnabled(model.armEnabled);
    Button6->setEnabled(model.stopEnabled);
}
