#pragma once
// Process-level signal handling: a service manager or a terminal ends the program
// the way closing its window does.

// From now on SIGTERM and SIGINT end the main loop, so that the program leaves as
// it does when its window is closed.
void QuitOnTerminationSignals();
