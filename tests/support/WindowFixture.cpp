#include "WindowFixture.h"

#include "port/WinIo.h"

#include <QDeadlineTimer>
#include <QMenuBar>

// The lamp timer's switches go into the port's trace, between the accesses.
WindowFixture::WindowFixture()
{
    OpenWindows();
    QObject::connect(box->Timer1, &TTimer::Switched, form.get(),
                     [this](bool enabled) { port.Note('T', enabled); });
}

// Waits until the window is exposed without delivering a tick of the window's own
// timers, which run on the wall clock: however slowly the window comes up (under an
// emulator, on a loaded machine), a test begins with the start-up's accesses alone.
namespace {
bool WaitForExposureWithoutTicks(QWidget *window)
{
    const QDeadlineTimer deadline(5000);
    while (!window->windowHandle()->isExposed()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    }
    return true;
}
} // namespace

void WindowActions::OpenWindows()
{
    box = std::make_unique<RelayBox>();
    form = std::make_unique<TForm1>(*box);
    about = std::make_unique<TForm2>();
    Form2 = about.get();
    form->show();
    if (!WaitForExposureWithoutTicks(form.get()))
        qWarning("main window not exposed");
}

// The windows go first, while the services they were built with are still in place.
void WindowActions::CloseWindows()
{
    Form2 = nullptr;
    about.reset();
    form.reset();
    box.reset();
}

void WindowActions::Click(QWidget *control)
{
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

void WindowActions::Type(const QString &editName, const QString &text)
{
    auto *edit = Find<QLineEdit>(editName);
    if (!edit->isEnabled())
        return;
    edit->selectAll();
    edit->del();
    // QTest::keyClicks() types Latin-1 only; other characters arrive as key events
    // that carry their text.
    for (QChar c : text) {
        if (c.unicode() < 0x100)
            QTest::keyClick(edit, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

bool WindowActions::Choose(const QString &itemName)
{
    auto *item = Find<QAction>(itemName);
    for (QAction *menu : form->menuBar()->actions()) {
        if (!menu->menu()->actions().contains(item))
            continue;
        if (!menu->isEnabled() || !item->isEnabled())
            return false;
        item->trigger();
        return true;
    }
    qFatal("menu item %s is in no menu", qPrintable(itemName));
}
