#pragma once
// The application's termination request. It is made before the main message loop
// runs (Qt's quit() does nothing then), so it is kept until the loop would start and
// ends the program there.

class QCoreApplication;

void RequestTerminate();
bool TerminateRequested();

// Runs the main message loop, unless termination was requested, and returns the
// loop's exit code.
int RunMessageLoop(QCoreApplication &app);
