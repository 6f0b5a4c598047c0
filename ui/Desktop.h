#pragma once
// The window's face is built as a module of its own, loaded by the program only when
// it runs with a window, so that a headless Tolvane loads no widget library. These
// are its entry points; the program finds them by name once it has loaded the module.

class QCoreApplication;
class QObject;
class RelayBox;

extern "C" {
// The desktop application, with the window style and the desktop's message boxes and
// links in place of the lines on standard error. argc must outlive it.
QCoreApplication *TolvaneCreateDesktop(int &argc, char **argv);
// The main and the About window on the box, not yet shown; deleting the object closes
// them.
QObject *TolvaneBuildWindows(RelayBox &box);
// Shows the main window at its place.
void TolvaneShowWindows(QObject *windows);
}

// The module's file, in the program's private library folder.
inline constexpr const char *DesktopModuleName = "libtolvane-desktop.so";
