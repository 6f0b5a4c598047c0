/*
 * Builds the main window and ties it to the relay box in both directions. Buttons, boxes and menu
 * items send the operator's actions to m_box, in most cases through Handle, which names the
 * control for the duration of the call. The box answers with signals: ControlsChanged makes
 * ShowModel copy the whole model into the widgets, while OutputsRead and ClockTicked update the
 * lamps and the clock. The frame must be built before the menu, because the mode items take their
 * captions from the mode buttons.
 */
#include "ui/Unit1.h"

#include "platform/Services.h"
#include "ui/Unit2.h"
#include "ui/Widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>

// The box is held by reference and must outlive the window's use of it. The size is taken after
// both build steps, so that the hint covers the menu bar, the client area and the status bar.
// ShowModel then replaces the enabled states set during building with those of the model, before
// the first signal can arrive.
TForm1::TForm1(RelayBox &box, QWidget *owner) : QMainWindow(owner), m_box(box)
{
    setObjectName(QStringLiteral("Form1"));
    BuildFrame();
    BuildMenu();
    resize(minimumSizeHint());
    ShowModel();
    connect(&m_box, &RelayBox::ControlsChanged, this, &TForm1::ShowModel);
    connect(&m_box, &RelayBox::OutputsRead, this, &TForm1::ShowLamps);
    connect(&m_box, &RelayBox::ClockTicked, this, &TForm1::ShowClock);
}

// One snapshot feeds all the Show methods, so the panels agree with each other even if the box
// changes later. Everything is shown again on each call; lamps and clock are left out, as they
// have signals of their own.
void TForm1::ShowModel()
{
    const BoxModel model = m_box.Model();
    ShowFrame(model);
    ShowModes(model);
    ShowManual(model);
    ShowLightShow(model);
    ShowTimePoints(model);
    ShowSchedule(model);
}

// Each group box is created just before its Build method, which uses it as parent. Moving a block
// therefore changes the tab order, and moving a Build call above its group box would hand it a
// parent that does not exist yet.
void TForm1::BuildFrame()
{
    setWindowTitle(QStringLiteral("Tolvane  Ver:1.1"));
    // With CustomizeWindowHint only the listed decorations are requested; the maximize button is
    // not among them.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFont(SansSerif(11));
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setMinimumSize(896, 407); // with the status bar below: 896 x 426
    setCentralWidget(client);

    // Created in the designed tab order, which Qt's focus chain follows.
    Label17 = MakeLabel(client, QStringLiteral("Label17"), {8, 24, 68, 13},
                        QStringLiteral("LPT端口号："));
    Label28 = MakeLabel(client, QStringLiteral("Label28"), {416, 376, 6, 20}, QString());
    Label28->setFont(SansSerif(16, true));
    GroupBox1 = MakeGroupBox(client, QStringLiteral("GroupBox1"), {8, 56, 185, 129},
                             QStringLiteral("状态监视器"));
    BuildStatusPanel();
    GroupBox2 = MakeGroupBox(client, QStringLiteral("GroupBox2"), {200, 16, 289, 297},
                             QStringLiteral("定时控制(时间点)"));
    GroupBox2->setEnabled(false);
    BuildTimePointPanel();
    ComboBox1 = Place(new QComboBox(client), QStringLiteral("ComboBox1"), {80, 24, 113, 21});
    ComboBox1->addItems(PortBases);
    QPalette white = ComboBox1->palette();
    // Setting the colour without naming a colour group applies it to the active, inactive and
    // disabled states alike.
    white.setColor(QPalette::Base, Qt::white);
    ComboBox1->setPalette(white);
    // The activated signal comes only from a choice by the operator, not from setCurrentIndex, so
    // ShowFrame can select an entry without picking a base. The index is used directly in
    // PortBases, so the entries must keep that list's order.
    connect(ComboBox1, &QComboBox::activated, this,
            [this](int index) { RunGuarded([this, index] { m_box.PickBase(PortBases[index]); }); });
    GroupBox3 = MakeGroupBox(client, QStringLiteral("GroupBox3"), {8, 192, 185, 121},
                             QStringLiteral("手动控制"));
    BuildManualPanel();
    GroupBox4 = MakeGroupBox(client, QStringLiteral("GroupBox4"), {8, 320, 233, 81},
                             QStringLiteral("彩灯控制"));
    GroupBox4->setEnabled(false);
    BuildLightShowPanel();
    Button2 = MakeButton(client, QStringLiteral("Button2"), {256, 376, 57, 25}, QStringLiteral("全开"));
    Button3 = MakeButton(client, QStringLiteral("Button3"), {328, 376, 57, 25}, QStringLiteral("全关"));
    // These buttons lie directly on the client area, not in a group box, so Handle names them by
    // their caption alone.
    connect(Button2, &QPushButton::clicked, this, [this] { Handle(Button2, [this] { m_box.Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { Handle(Button3, [this] { m_box.Button3Click(); }); });
    GroupBox5 = MakeGroupBox(client, QStringLiteral("GroupBox5"), {248, 320, 553, 41},
                             QStringLiteral("控制方式选择"));
    BuildModePanel();
    PageControl1 = Place(new QTabWidget(client), QStringLiteral("PageControl1"), {496, 21, 393, 260});
    BuildSchedulePages();
    Button5 = MakeButton(client, QStringLiteral("Button5"), {496, 288, 75, 25}, QStringLiteral("设定"));
    Button6 = MakeButton(client, QStringLiteral("Button6"), {600, 288, 81, 25},
                         QStringLiteral("停止定时控制"));
    Button5->setEnabled(false);
    Button6->setEnabled(false);
    connect(Button5, &QPushButton::clicked, this, [this] { Handle(Button5, [this] { m_box.Button5Click(); }); });
    connect(Button6, &QPushButton::clicked, this, [this] { Handle(Button6, [this] { m_box.Button6Click(); }); });

    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    // Together with the client area's minimum height of 407 this gives the 426 noted above.
    StatusBar1->setFixedHeight(19);
    StatusBar1->addWidget(new QLabel(MakerWebAddress, StatusBar1), 1);
}

// Must run after BuildFrame, since the mode items read their captions from modeButton.
void TForm1::BuildMenu()
{
    auto addMenu = [this](const char *name, const char *caption) {
        QMenu *menu = menuBar()->addMenu(QString::fromUtf8(caption));
        menu->setObjectName(QLatin1String(name));
        // The menu and the action that opens it are separate objects; both get the name, so a
        // lookup by name works for either type.
        menu->menuAction()->setObjectName(QLatin1String(name));
        return menu;
    };
    // A checkable item would flip its own mark when chosen; the marks are the
    // handlers' business, so the flip is undone before the handler runs.
    auto addItem = [this](QMenu *menu, const QString &name, const QString &caption,
                          bool checkable, std::function<void()> handler) {
        QAction *item = menu->addAction(caption);
        item->setObjectName(name);
        item->setCheckable(checkable);
        // By the time triggered arrives, Qt has already flipped the mark: an unchecked item
        // reports true and is set back to false. Calling setChecked emits toggled but not
        // triggered, so this does not run the handler again.
        connect(item, &QAction::triggered, this, [this, menu, item, checkable, handler](bool checked) {
            if (checkable)
                item->setChecked(!checked);
            Handle(menu->title() + QLatin1Char(' ') + item->text(), handler);
        });
        return item;
    };
    N1 = addMenu("N1", "系统");
    N2 = addItem(N1, QStringLiteral("N2"), QStringLiteral("退出"), false, [this] { N2Click(); });
    N3 = addMenu("N3", "控制方式选择");
    // The fourth name breaks the run because N7 onwards belong to the manual menu. The position in
    // this list is also the index into modeButton and the value cast to ControlMode, so all three
    // must keep the same order.
    const std::array<QString, 4> modeNames{QStringLiteral("N4"), QStringLiteral("N5"),
                                           QStringLiteral("N6"), QStringLiteral("N20")};
    for (int mode = 0; mode < 4; ++mode) {
        modeItem[mode] = addItem(N3, modeNames[mode], modeButton[mode]->text(), true,
                                 [this, mode] { m_box.ModeItemClick(ControlMode(mode)); });
    }
    N7 = addMenu("N7", "手动控制");
    for (int channel = 0; channel < Channels; ++channel) {
        // Channel 0 is N8 and channel 7 is N15, which leaves N16 free for the next menu.
        channelItem[channel] = addItem(N7, QStringLiteral("N%1").arg(8 + channel),
                                       ChannelName(channel), true,
                                       [this, channel] { m_box.ManualItemClick(channel); });
    }
    N16 = addMenu("N16", "复位控制");
    // Runs the same box method as Button2; only the control name passed by Handle differs, here
    // with the menu's title in front.
    N17 = addItem(N16, QStringLiteral("N17"), QStringLiteral("全开"), false, [this] { m_box.Button2Click(); });
    N18 = addItem(N16, QStringLiteral("N18"), QStringLiteral("全关"), false, [this] { m_box.Button3Click(); });
    N19 = addMenu("N19", "说明");
    N21 = addItem(N19, QStringLiteral("N21"), QStringLiteral("关于"), false, [this] { N21Click(); });
}

// The caller object must be a named local: it lives until the method returns and so spans the
// handler's run. An unnamed temporary would be destroyed before RunGuarded started.
void TForm1::Handle(const QString &control, const std::function<void()> &handler)
{
    const BoxControl::Caller caller(m_box, {QStringLiteral("window"), control});
    RunGuarded(handler);
}

void TForm1::Handle(const QAbstractButton *button, const std::function<void()> &handler)
{
    // The cast gives null when the parent is not a group box, and the caption is then used without
    // a title.
    const auto *group = qobject_cast<const QGroupBox *>(button->parentWidget());
    Handle(group ? group->title() + QLatin1Char(' ') + button->text() : button->text(), handler);
}

void TForm1::N2Click()
{
    // Goes through Qt's close event, the same path as the title bar's close button.
    close();
}

// A base that is not in PortBases gives index -1, which leaves the combo box with nothing
// selected.
void TForm1::ShowFrame(const BoxModel &model)
{
    ComboBox1->setCurrentIndex(PortBases.indexOf(model.base)); // runs no handler
}

void TForm1::ShowClock(const QString &clock)
{
    Label28->setText(clock);
    // The label starts out empty, 6 pixels wide and outside any layout, so without this the text
    // would be cut off.
    Label28->adjustSize();
}

void TForm1::N21Click()
{
    // If the window is already open behind this one, show alone changes nothing; raising and
    // activating bring it to the front.
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}
