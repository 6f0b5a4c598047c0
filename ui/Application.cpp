#include "ui/Application.h"

#include <QApplication>

namespace {

bool g_terminateRequested = false;

} // namespace

void RequestTerminate()
{
    g_terminateRequested = true;
    QCoreApplication::quit(); // ends the main loop should it already run
}

bool TerminateRequested()
{
    return g_terminateRequested;
}

int RunMessageLoop(QApplication &app)
{
    return g_terminateRequested ? 0 : app.exec();
}
