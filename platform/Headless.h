#pragma once
// What the program uses in place of a desktop when it runs headless: dialogs that
// become lines on standard error, answered at once as their only button would be.

#include "platform/Services.h"

#include <functional>

class HeadlessDialogs : public Dialogs {
public:
    void ShowMessage(const QString &text) override;
    void ShowError(const QString &message) override;
    // Nobody is there to close a box: it is closed as soon as it is reported. This is
    // a timer's error, which is printed but not given to onReport.
    void OpenError(const QString &message, std::function<void()> closed) override;
    void ShowDriverError() override;

    // Also given each line, as one line, when set (the MQTT bridge's error topic).
    std::function<void(const QString &)> onReport;

private:
    QString Print(const QString &text); // the line as printed
    void Report(const QString &text);
};
