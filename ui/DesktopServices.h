#pragma once
// The desktop's platform services: message boxes for the dialogs, the desktop's
// handler for links.

// Puts them in place of the ones a program without a desktop starts with.
void UseDesktopServices();
