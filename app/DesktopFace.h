#pragma once
// Loads the window's module (ui/Desktop.h) for a Tolvane that runs with a window. The
// module stays loaded until the program ends.

#include <QString>
#include <memory>

class QCoreApplication;
class QObject;
class RelayBox;

class DesktopFace {
public:
    // False, with the loader's reason, when the module or one of its entry points
    // cannot be found.
    bool Load(QString *error);

    std::unique_ptr<QCoreApplication> CreateApplication(int &argc, char **argv) const;
    std::unique_ptr<QObject> BuildWindows(RelayBox &box) const;
    void ShowWindows(QObject *windows) const;

private:
    QCoreApplication *(*m_create)(int &, char **) = nullptr;
    QObject *(*m_build)(RelayBox &) = nullptr;
    void (*m_show)(QObject *) = nullptr;
};
