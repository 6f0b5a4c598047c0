#pragma once
// The main window: the port selector, the status lamps and clock, the four control
// modes and their panels, the menu and the five timers. The window code is split by
// panel: Unit1.cpp holds the frame, each *Panel.cpp one panel with its handlers.

#include "engine/ControlState.h"
#include "port/LptPort.h"

#include <QMainWindow>
#include <array>
#include <functional>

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
class TTimer;

class TForm1 : public QMainWindow, public OutputsHost {
    Q_OBJECT
public:
    explicit TForm1(QWidget *owner = nullptr);
    ~TForm1() override;

    // OutputsHost
    QString SelectorText() const override;
    void SetLampTimerEnabled(bool enabled) override;
    void OutputsAboutToBeWritten(uint8_t value) override;
    void OutputsWritten() override;

    // Runs before every output write with the byte about to be written: a kept
    // set-up is saved first when the write switches relays off.
    void SetBeforeOutputs(std::function<void(quint8)> before) { m_beforeOutputs = std::move(before); }

    // With this on, every output write is followed by one read of the data register,
    // announced with OutputsRead, so that a remote front end learns of a change at
    // once instead of at the next lamp refresh. Off by default: the port then sees
    // exactly the designed accesses.
    void SetReadBackAfterWrites(bool on) { m_readBackAfterWrites = on; }

    // Frame (Unit1.cpp)
    void FormCreate();
    void N2Click();
    void ComboBox1Change();

    // Status lamps and clock (StatusPanel.cpp)
    void Timer1Timer();
    void Timer4Timer();

    // Control modes (ModePanel.cpp)
    using Mode = ControlMode;
    void ModeButtonClick(Mode mode); // RadioButton3, 4, 5, 14 became checked
    void ModeItemClick(Mode mode);   // N4, N5, N6, N20
    Mode CheckedMode() const;        // the mode whose radio button is checked

    // Manual switching (ManualPanel.cpp); channel 0 … 7 is "第一路" … "第八路"
    void ManualBoxClick(int channel);  // CheckBox25 … CheckBox32
    void ManualItemClick(int channel); // N8 … N15
    void Button2Click();
    void Button3Click();
    void N17Click();
    void N18Click();

    // Light show (LightShowPanel.cpp)
    void Button1Click();
    void Button4Click();
    void Timer2Timer();

    // Daily time point (TimePointPanel.cpp); row 0 … 7 is channel one … eight
    void ClearTimePointActions();
    void ChannelButtonClick(int row); // RadioButton6 … RadioButton13
    void OffBoxClick(int row);        // CheckBox1 … CheckBox8
    void OnBoxClick(int row);         // CheckBox9 … CheckBox16
    void Timer3Timer();

    // Weekly schedule (SchedulePages.cpp, ScheduleEvaluation.cpp); page 0 … 7
    // The enable box of a period changed: CheckBox24, CheckBox33 and CheckBox34 on
    // page one and their counterparts on the other pages.
    void PeriodEnableClick(int page, int period);
    void Button5Click();
    void Button6Click();
    void Timer5Timer();

    // About (Unit1.cpp)
    void N21Click();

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

    // Timers
    TTimer *Timer1 = nullptr;
    TTimer *Timer2 = nullptr;
    TTimer *Timer3 = nullptr;
    TTimer *Timer4 = nullptr;
    TTimer *Timer5 = nullptr;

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

signals:
    // The output byte has been read back from the port: by the lamp refresh, or right
    // after a write when SetReadBackAfterWrites is on.
    void OutputsRead(quint8 outputs);

private:
    void BuildFrame();
    void BuildMenu();
    void BuildTimers();
    void BuildStatusPanel();
    void BuildTimePointPanel();
    void BuildManualPanel();
    void BuildLightShowPanel();
    void BuildModePanel();
    void BuildSchedulePages();
    void CheckDriver();
    void SwitchAll(bool on);
    bool PeriodMatches(int page, int period) const;
    QString PeriodProblem(int page, int period) const;

    bool m_readBackAfterWrites = false;
    std::function<void(quint8)> m_beforeOutputs;
};

extern TForm1 *Form1;

// The prompt a time-point edit holds in place of a time.
extern const QString TimePrompt;
