#pragma once
// The application's termination request. Qt's quit() does nothing before the main
// event loop runs, and inside a modal box it would end that box's loop instead, so
// the request is kept until the main loop itself takes it.

class QApplication;

void RequestTerminate();
bool TerminateRequested();

// Runs the main message loop and returns its exit code.
int RunMessageLoop(QApplication &app);
