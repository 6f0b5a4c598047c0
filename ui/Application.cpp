#include "ui/Application.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

namespace {

bool g_terminateRequested = false;
bool g_messageLoopRunning = false;

void TryQuit()
{
    // Only the main loop, with no modal box nested inside it, may take the request.
    if (g_messageLoopRunning && QThread::currentThread()->loopLevel() == 1)
        QCoreApplication::quit();
    else
        QTimer::singleShot(50, qApp, TryQuit);
}

} // namespace

void RequestTerminate()
{
    if (g_terminateRequested)
        return;
    g_terminateRequested = true;
    QTimer::singleShot(0, qApp, TryQuit);
}

bool TerminateRequested()
{
    return g_terminateRequested;
}

int RunMessageLoop(QApplication &app)
{
    g_messageLoopRunning = true;
    const int code = app.exec();
    g_messageLoopRunning = false;
    return code;
}
