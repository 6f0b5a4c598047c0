#include "ui/Desktop.h"

#include "ui/DesktopServices.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <memory>

namespace {

class Windows : public QObject {
public:
    explicit Windows(RelayBox &box) : main(std::make_unique<TForm1>(box)), about(std::make_unique<TForm2>())
    {
        Form2 = about.get();
    }
    ~Windows() override { Form2 = nullptr; }

    std::unique_ptr<TForm1> main;
    std::unique_ptr<TForm2> about;
};

} // namespace

QCoreApplication *TolvaneCreateDesktop(int &argc, char **argv)
{
    auto *app = new QApplication(argc, argv);
    UseDesktopServices();
    QApplication::setStyle(CreateTolvaneStyle());
    return app;
}

QObject *TolvaneBuildWindows(RelayBox &box)
{
    return new Windows(box);
}

void TolvaneShowWindows(QObject *windows)
{
    TForm1 &main = *static_cast<Windows *>(windows)->main;
    main.move(100, 181);
    main.show();
}
