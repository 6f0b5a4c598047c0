#pragma once
// The real main window (and the About window), offscreen, bound to a stand-in
// port-I/O library, with a recording port, a settable clock and recorded dialogs.

#include "TestPlatform.h"
#include "platform/Timer.h"
#include "port/LptPort.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Widgets.h"

#include <QtWidgets>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <memory>

// The interval of each period a timer begins while this lives: a restart shows as an
// entry, a period left running as none, whatever the wall clock does.
class PeriodLog {
public:
    explicit PeriodLog(TTimer *timer)
    {
        QObject::connect(timer, &TTimer::PeriodStarted, &m_context, [this, timer] { started << timer->Interval(); });
    }
    QList<int> started;

private:
    QObject m_context;
};

// The real main window and About window, offscreen, acted on as the operator would:
// clicks, typing, menu choices, timer ticks. Whatever port the program has bound
// takes the accesses.
class WindowActions {
public:
    std::unique_ptr<RelayBox> box;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> about;

    template <class T>
    T *Find(const QString &name) const
    {
        T *widget = form->findChild<T *>(name);
        if (!widget)
            qFatal("no control named %s", qPrintable(name));
        return widget;
    }

    // A left click in the middle of the control; a blocked control ignores it.
    void Click(QWidget *control);
    void Click(const QString &name) { Click(Find<QWidget>(name)); }
    // Replaces the text of an edit field as if typed, Chinese and Korean included.
    void Type(const QString &editName, const QString &text);
    // Chooses a menu item; false, and nothing happens, when it or its menu is disabled.
    bool Choose(const QString &itemName);
    // One tick of a timer as the event loop would deliver it (nothing while disabled).
    void Tick(TTimer *timer) { timer->Fire(); }

protected:
    // Creates both windows and shows the main one.
    void OpenWindows();
    void CloseWindows();
};

// The windows bound to a stand-in port-I/O library, with a recording port, a
// settable clock and recorded dialogs.
class WindowFixture : public WindowActions {
public:
    WindowFixture();
    ~WindowFixture() { CloseWindows(); }

    BoundDriver driver;
    TestPlatform platform;
    RecordingPort port;

    void SetClock(const QDateTime &now) { platform.clock.now = now; }
};
