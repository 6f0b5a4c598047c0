// The status lamps, the clock, the panels' states at load, the About window, and how
// the two windows look in the program's style and the shipped fonts.

#include "WindowFixture.h"

#include <QFontDatabase>
#include <QGroupBox>

namespace {

const QColor Red(255, 0, 0);
const QColor Green(0, 128, 0);

// The lamp standing right of a channel's label in the status panel.
TShape *LampBeside(const WindowFixture &window, int channel)
{
    const auto *label = window.Find<QLabel>(QStringLiteral("Label%1").arg(channel + 1));
    const QPoint besideLabel = label->geometry().topRight() + QPoint(8, 0);
    auto *lamp = qobject_cast<TShape *>(window.form->GroupBox1->childAt(besideLabel + QPoint(4, 4)));
    if (!lamp)
        qFatal("no lamp beside %s", qPrintable(label->text()));
    return lamp;
}

bool IsBackground(const QImage &image, int x, int y, QRgb background)
{
    return image.pixel(x, y) == background;
}

// The first row, from the top, with anything drawn in column x.
int FirstInkRow(const QImage &image, int x, QRgb background)
{
    for (int y = 0; y < image.height(); ++y) {
        if (!IsBackground(image, x, y, background))
            return y;
    }
    return -1;
}

// Whether anything is drawn in the image outside the rectangle.
bool InkOutside(const QImage &image, const QRect &inside, QRgb background)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!inside.contains(x, y) && !IsBackground(image, x, y, background))
                return true;
        }
    }
    return false;
}

// Every label of both windows: fixed ones at their designed sizes, the others sized
// to their text.
QList<QLabel *> AllLabels(const WindowFixture &window)
{
    return window.form->findChildren<QLabel *>() + window.about->findChildren<QLabel *>();
}

} // namespace

class PanelsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lampBesideChannelShowsItsBit_data();
    void lampBesideChannelShowsItsBit();
    void lampsAreRedUntilTheFirstRefresh();
    void noRefreshWithin90msOfAWrite();
    void clockShowsTheLongTimeFormat();
    void panelStatesAtLoad();
    void aboutWindowOnceAndInFront();
    void aboutLinks();
    void groupBoxTitlesSitOnTheFrame();
    void everyLabelShowsItsWholeText();
    void portSelectorHasAWhiteField();
};

// The window as the program shows it: its own style, and the fonts its package
// depends on (the Latin face fontconfig puts in for "MS Sans Serif", and WenQuanYi
// Micro Hei for the Chinese characters).
void PanelsTest::initTestCase()
{
    QApplication::setStyle(CreateTolvaneStyle());
    QVERIFY2(QFontDatabase::families().contains(QStringLiteral("WenQuanYi Micro Hei")),
             "fonts-wqy-microhei is not installed");
}

void PanelsTest::lampBesideChannelShowsItsBit_data()
{
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QList<bool>>("lit"); // by channel one … eight
    QTest::newRow("0x01") << 0x01 << QList<bool>{true, false, false, false, false, false, false, false};
    QTest::newRow("0x80") << 0x80 << QList<bool>{false, false, false, false, false, false, false, true};
    QTest::newRow("0xFF") << 0xFF << QList<bool>(8, true);
    QTest::newRow("0x00") << 0x00 << QList<bool>(8, false);
    QTest::newRow("0x24") << 0x24 << QList<bool>{false, false, true, false, false, true, false, false};
}

void PanelsTest::lampBesideChannelShowsItsBit()
{
    QFETCH(int, outputs);
    QFETCH(QList<bool>, lit);
    WindowFixture window;
    window.port.registers[0x378] = uint8_t(outputs);
    window.Tick(window.box->Timer1);
    for (int channel = 0; channel < Channels; ++channel)
        QCOMPARE(LampBeside(window, channel)->BrushColor(), lit[channel] ? Red : Green);
    QCOMPARE(LampBeside(window, 0)->objectName(), QStringLiteral("Shape8"));
    QCOMPARE(LampBeside(window, 7)->objectName(), QStringLiteral("Shape1"));
}

void PanelsTest::lampsAreRedUntilTheFirstRefresh()
{
    WindowFixture window;
    for (int channel = 0; channel < Channels; ++channel)
        QCOMPARE(LampBeside(window, channel)->BrushColor(), Red);
    window.Tick(window.box->Timer1);
    for (int channel = 0; channel < Channels; ++channel)
        QCOMPARE(LampBeside(window, channel)->BrushColor(), Green);
    QCOMPARE(window.port.accesses.back(), (PortAccessRecord{'R', 0x378, 0}));
}

// Writes closer together than 90 ms keep the lamps from refreshing: each restarts
// the lamp timer's full period.
void PanelsTest::noRefreshWithin90msOfAWrite()
{
    WindowFixture window;
    TTimer *lamps = window.box->Timer1;
    PeriodLog periods(lamps);
    window.Click("CheckBox25");
    QVERIFY(lamps->Enabled());
    window.Click("CheckBox26");
    QVERIFY(lamps->Enabled());
    QCOMPARE(periods.started, (QList<int>{90, 90}));
}

void PanelsTest::clockShowsTheLongTimeFormat()
{
    WindowFixture window;
    QCOMPARE(window.form->Label28->text(), QString());
    window.SetClock(QDateTime(QDate(2026, 12, 16), QTime(8, 5, 9, 450)));
    window.Tick(window.box->Timer4);
    QCOMPARE(window.form->Label28->text(), QStringLiteral("08:05:09"));
    QVERIFY(window.form->Label28->width() >= window.form->Label28->sizeHint().width());
}

void PanelsTest::panelStatesAtLoad()
{
    WindowFixture window;
    TForm1 &form = *window.form;
    for (int row = 0; row < Channels; ++row) {
        QVERIFY(!form.channelButton[row]->isChecked());
        QVERIFY(!form.offBox[row]->isChecked() && !form.onBox[row]->isChecked());
        QVERIFY(!form.manualBox[row]->isChecked());
        QCOMPARE(form.timeEdit[row]->text(), row == 0 ? QStringLiteral("18:01:55") : TimePrompt);
    }
    QVERIFY(!form.RadioButton1->isChecked() && !form.RadioButton2->isChecked());
    QCOMPARE(form.Edit9->text(), QStringLiteral("200"));
    for (int page = 0; page < Channels; ++page) {
        QVERIFY(!OwnEnabled(form.pageGroup[page]));
        for (int day = 0; day < Weekdays; ++day)
            QCOMPARE(form.weekdayBox[page][day]->isChecked(), day == 2);
        for (int period = 0; period < Periods; ++period)
            QVERIFY(form.enableBox[page][period]->isChecked());
    }
    QCOMPARE(form.startEdit[5][2]->text(), QStringLiteral("17:00:52"));
    QCOMPARE(form.endEdit[5][2]->text(), QStringLiteral("17:01:02"));
    QCOMPARE(form.endEdit[7][2]->text(), QStringLiteral("17:02:50"));

    // The three radio groups are independent.
    window.Click("RadioButton5");
    window.Click("RadioButton8");
    QVERIFY(form.modeButton[int(ControlMode::TimePoint)]->isChecked());
    QVERIFY(form.channelButton[2]->isChecked());
    window.Click("RadioButton4");
    window.Click("RadioButton2");
    QVERIFY(form.channelButton[2]->isChecked() && form.RadioButton2->isChecked());
}

void PanelsTest::aboutWindowOnceAndInFront()
{
    WindowFixture window;
    QVERIFY(window.Choose("N21"));
    QVERIFY(window.Choose("N21"));
    QVERIFY(window.about->isVisible());
    const auto aboutWindows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(aboutWindows.begin(), aboutWindows.end(),
                           [](QWidget *w) { return w->objectName() == "Form2" && w->isVisible(); }),
             1);
    QVERIFY(!window.about->isModal());
    QVERIFY(window.form->isEnabled());
    QCOMPARE(window.about->windowTitle(), QStringLiteral("关于"));
    QCOMPARE(window.about->size(), QSize(361, 92)); // the client area of 369 x 119
}

void PanelsTest::aboutLinks()
{
    WindowFixture window;
    window.Choose("N21");
    for (const char *label : {"Label1", "Label2", "Label4", "Label5"})
        QTest::mouseClick(window.about->findChild<QLabel *>(label), Qt::LeftButton);
    QCOMPARE(window.platform.links.opened,
             (QList<QUrl>{QUrl("http://tolvane.example"), QUrl("mailto:support@tolvane.example")}));
    QCOMPARE(window.about->Label4->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(window.about->Label5->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(window.about->Label4->text(),
             QStringLiteral("网站:http://tolvane.example  电话：010-01234567"));
    QCOMPARE(window.about->Label5->text(), QStringLiteral("邮箱:support@tolvane.example "));
}

// Each group box's frame starts on the middle of its title, above every control in
// it: the mode buttons at top 16 of the 41 px "控制方式选择" box are inside the frame.
void PanelsTest::groupBoxTitlesSitOnTheFrame()
{
    WindowFixture window;
    for (QGroupBox *box : window.form->findChildren<QGroupBox *>()) {
        QPixmap frameAndTitle(box->size()); // without the controls
        box->render(&frameAndTitle, {}, {}, QWidget::DrawWindowBackground);
        const QImage image = frameAndTitle.toImage();
        const int right = image.width() - 4; // inside the frame's right edge
        const QRgb background = image.pixel(right, 0);
        const int frameTop = FirstInkRow(image, right, background);
        int titleTop = image.height();
        int titleBottom = -1;
        const int titleWidth = box->fontMetrics().horizontalAdvance(box->title());
        for (int x = 8; x < 8 + titleWidth; ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (!IsBackground(image, x, y, background)) {
                    titleTop = std::min(titleTop, y);
                    titleBottom = std::max(titleBottom, y);
                }
            }
        }
        int controlsTop = box->height();
        for (QWidget *control : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            controlsTop = std::min(controlsTop, control->y());
        const QString where = QStringLiteral("%1 %2: title %3..%4, frame %5, controls %6")
                                  .arg(box->objectName(), box->title()).arg(titleTop)
                                  .arg(titleBottom).arg(frameTop).arg(controlsTop);
        QVERIFY2(titleTop < frameTop && frameTop < titleBottom, qPrintable(where));
        QVERIFY2(frameTop < controlsTop, qPrintable(where));
    }
    QCOMPARE(window.form->GroupBox5->height(), 41);
    QCOMPARE(window.form->modeButton[0]->y(), 16);
}

// Every label shows its whole text: drawn again with room all round, no part of the
// text falls outside the label's own size.
void PanelsTest::everyLabelShowsItsWholeText()
{
    WindowFixture window;
    window.Tick(window.box->Timer4); // the clock has a text
    constexpr int Room = 40;
    int checked = 0;
    for (const QLabel *label : AllLabels(window)) {
        if (label->text().isEmpty())
            continue;
        QLabel roomy(label->text());
        roomy.setFont(label->font());
        roomy.setAlignment(label->alignment());
        roomy.setAutoFillBackground(true);
        roomy.resize(label->width() + Room, label->height() + 2 * Room);
        QCOMPARE(roomy.font().key(), label->font().key());
        const QImage image = roomy.grab().toImage();
        const QRect own(0, Room, label->width(), label->height());
        const QString what = label->objectName() + " \"" + label->text() + "\"";
        QVERIFY2(!InkOutside(image, own, image.pixel(image.width() - 1, 0)), qPrintable(what));
        ++checked;
    }
    QVERIFY(checked > 80);
}

// "LPT端口号：" chooses from a white field, as an edit field looks, beside the arrow.
void PanelsTest::portSelectorHasAWhiteField()
{
    WindowFixture window;
    const QImage image = window.form->ComboBox1->grab().toImage();
    const int middle = image.height() / 2;
    for (int x = 50; x < 85; ++x) // right of the text "0x378", left of the arrow
        QCOMPARE(QColor(image.pixel(x, middle)), QColor(Qt::white));
}

QTEST_MAIN(PanelsTest)
#include "test_panels.moc"
