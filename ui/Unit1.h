#pragma once
// The main window: the port selector, the status lamps and clock, the four control
// modes and their panels, and the menu. The window code is split by panel: Unit1.cpp
// holds the frame, each *Panel.cpp one panel, built and shown.

#include "engine/RelayBox.h"

#include <QMainWindow>
#include <array>
#include <functional>

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QWidget;
class TShape;


// Shows the box's controls and hands each of the operator's actions to the box: its
// rules are the box's; the message boxes, the pixel layout and the lamps' paint are
// the window's.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(RelayBox &box, QWidget *owner = nullptr);

    RelayBox &Box() const { return m_box; }

    void N2Click();  // exit
    void N21Click(); // about

    // Top-level controls
    QLabel *Label17 = nullptr;
    QLabel *Label28 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QGroupBox *GroupBox5 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button6 = nullptr;

    // Menu
    QMenu *N1 = nullptr;
    QMenu *N3 = nullptr;
    QMenu *N7 = nullptr;
    QMenu *N16 = nullptr;
    QMenu *N19 = nullptr;
    QAction *N2 = nullptr;
    std::array<QAction *, 4> modeItem{}; // N4, N5, N6, N20 by Mode
    std::array<QAction *, Channels> channelItem{}; // N8 … N15
    QAction *N17 = nullptr;
    QAction *N18 = nullptr;
    QAction *N21 = nullptr;

    // Status lamps: lamp[n] stands beside channel n's label and shows bit n.
    std::array<TShape *, Channels> lamp{};

    // Time point rows
    std::array<QCheckBox *, Channels> offBox{};
    std::array<QCheckBox *, Channels> onBox{};
    std::array<QRadioButton *, Channels> channelButton{};
    std::array<QLineEdit *, Channels> timeEdit{};

    // Manual switching
    std::array<QCheckBox *, Channels> manualBox{};

    // Light show
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QLineEdit *Edit9 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button4 = nullptr;

    // Control modes, by Mode: RadioButton3, RadioButton4, RadioButton5, RadioButton14
    std::array<QRadioButton *, 4> modeButton{};

    // Weekly schedule pages
    std::array<QWidget *, Channels> tabSheet{};
    std::array<QGroupBox *, Channels> pageGroup{};
    std::array<std::array<QCheckBox *, Weekdays>, Channels> weekdayBox{}; // Monday first
    std::array<std::array<QCheckBox *, Periods>, Channels> enableBox{};
    std::array<std::array<QLineEdit *, Periods>, Channels> startEdit{};
    std::array<std::array<QLineEdit *, Periods>, Channels> endEdit{};

private:
    // Runs the handler of the operator's use of a control; what it writes is caused by
    // that control, named as the operator sees it ("手动控制 第一路", "复位控制 全开").
    void Handle(const QString &control, const std::function<void()> &handler);
    // A button by its group's title and its caption ("彩灯控制 开始").
    void Handle(const QAbstractButton *button, const std::function<void()> &handler);
    // A time-point row's control: the row's channel and the box's caption.
    QString RowControl(int row, const QAbstractButton *box) const;
    void BuildFrame();
    void BuildMenu();
    void BuildStatusPanel();
    void BuildTimePointPanel();
    void BuildManualPanel();
    void BuildLightShowPanel();
    void BuildModePanel();
    void BuildSchedulePages();
    void ConnectPage(int page);

    // Each panel shows its part of the box's controls.
    void ShowModel();
    void ShowLamps(quint8 outputs);
    void ShowClock(const QString &clock);
    void ShowFrame(const BoxModel &model);
    void ShowTimePoints(const BoxModel &model);
    void ShowManual(const BoxModel &model);
    void ShowLightShow(const BoxModel &model);
    void ShowModes(const BoxModel &model);
    void ShowSchedule(const BoxModel &model);

    RelayBox &m_box;
};

