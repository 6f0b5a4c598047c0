#include "platform/Application.h"

#include <QCoreApplication>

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

int RunMessageLoop(QCoreApplication &app)
{
    return g_terminateRequested ? 0 : app.exec();
}
