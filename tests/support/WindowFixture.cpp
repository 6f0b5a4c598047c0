#include "WindowFixture.h"

#include "port/WinIo.h"

#include <QMenuBar>

BoundDriver::BoundDriver()
{
    if (!WinIoDriver.Load(STUB_WINIO_PATH))
        qFatal("cannot bind the stand-in port library %s", STUB_WINIO_PATH);
}

WindowFixture::WindowFixture()
{
    form = std::make_unique<TForm1>();
    about = std::make_unique<TForm2>();
    Form1 = form.get();
    Form2 = about.get();
    QObject::connect(form->Timer1, &TTimer::Switched, form.get(),
                     [this](bool enabled) { port.Note('T', enabled); });
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        qWarning("main window not exposed");
}

WindowFixture::~WindowFixture()
{
    Form2 = nullptr;
    Form1 = nullptr;
}

void WindowFixture::Click(QWidget *control)
{
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

void WindowFixture::Type(const QString &editName, const QString &text)
{
    auto *edit = Find<QLineEdit>(editName);
    if (!edit->isEnabled())
        return;
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

bool WindowFixture::Choose(const QString &itemName)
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
