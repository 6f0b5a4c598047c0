#pragma once
// The platform services the program uses: the clock, the pause between strobe
// writes, the three kinds of message box and the opening of links. Each sits behind
// a small interface so that tests can put a settable clock, recorded dialogs or a
// pause that does not sleep in its place.

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>

class Clock {
public:
    virtual ~Clock() = default;
    // The current local date and time, with milliseconds.
    virtual QDateTime Now() const = 0;
};

class Pause {
public:
    virtual ~Pause() = default;
    // Waits at least one millisecond without processing any events.
    virtual void Sleep1ms() = 0;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The simple message dialog: the text, one OK button, no icon.
    virtual void ShowMessage(const QString &text) = 0;
    // The application's default error box, for an error raised by a handler; returns
    // once the operator has closed it.
    virtual void ShowError(const QString &message) = 0;
    // The same box, opened without waiting: returns at once and calls 'closed' when
    // the operator closes the box.
    virtual void OpenError(const QString &message, std::function<void()> closed) = 0;
    // The box that says the port-I/O library could not be bound.
    virtual void ShowDriverError() = 0;
};

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual void Open(const QUrl &url) = 0;
};

struct Services {
    Clock *clock;
    Pause *pause;
    Dialogs *dialogs;
    LinkOpener *links;
};

// The program-wide services. They start as those of a program without a desktop
// (its dialogs are lines on standard error); the desktop's are put in place by the
// window's program (UseDesktopServices), and tests replace members.
Services &Platform();

// The application's title: the caption of every message box.
inline const QString ApplicationTitle = QStringLiteral("Tolvane");

// The text of the default error box: the message with a full stop appended when it
// does not end with one.
QString ErrorBoxText(const QString &message);

// Shows an error raised by an event handler in the default error box and waits until
// the operator closes it. Only one default error box is open at a time: while one is,
// further errors are dropped instead of stacked on top of it. True when the box was
// shown.
bool ReportError(const QString &message);

// The same for an error raised by a timer's handler, but without waiting: the box
// stays open while the timers go on ticking. True when the box was shown.
bool ReportErrorWithoutWaiting(const QString &message);

// Runs one handler to its end. An error it raises is shown in the default error box
// and goes no further, so no exception ever travels through Qt's event dispatch.
void RunGuarded(const std::function<void()> &handler);
