// Tolvane: drives an eight-channel relay box on the PC's parallel printer port.

#include "platform/Services.h"
#include "ui/Application.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Widgets.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setStyle(CreateTolvaneStyle());

    // The windows live until the process ends; the port binding is released after
    // them, when its own static destructor runs.
    RunGuarded([] {
        Form1 = new TForm1;
        Form2 = new TForm2;
        Form1->move(100, 181);
        Form1->show();
    });
    if (Form1)
        RunMessageLoop(app);
    delete Form2;
    delete Form1;
    return 0;
}
