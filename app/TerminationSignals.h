#pragma once
// Process-level signal handling: a service manager or a terminal ends the program
// the way closing its window does.

// From now on SIGTERM, SIGINT and SIGHUP (a closed terminal, a service manager's
// reload) end the main loop, so that the program leaves as it does when its window
// is closed, its last change saved.
void QuitOnTerminationSignals();
