#include "ui/DesktopServices.h"

#include "platform/Services.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace {

class MessageBoxDialogs : public Dialogs {
public:
    void ShowMessage(const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, text, QMessageBox::Ok);
        box.exec();
    }
    void ShowError(const QString &message) override
    {
        QMessageBox box(QMessageBox::Critical, ApplicationTitle, ErrorBoxText(message),
                        QMessageBox::Ok);
        box.exec();
    }
    void OpenError(const QString &message, std::function<void()> closed) override
    {
        auto *box = new QMessageBox(QMessageBox::Critical, ApplicationTitle, ErrorBoxText(message),
                                    QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Input to the windows waits for the box as it would for a modal one.
        box->setWindowModality(Qt::ApplicationModal);
        QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)] { closed(); });
        box->show();
    }
    void ShowDriverError() override
    {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("错误信息"),
                        QStringLiteral("无法装载  驱动程序!"), QMessageBox::Ok);
        box.exec();
    }
};

class DesktopLinks : public LinkOpener {
public:
    void Open(const QUrl &url) override { QDesktopServices::openUrl(url); }
};

} // namespace

void UseDesktopServices()
{
    static MessageBoxDialogs dialogs;
    static DesktopLinks links;
    Platform().dialogs = &dialogs;
    Platform().links = &links;
}
