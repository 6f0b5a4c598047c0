#pragma once
// The About window: product name and version, the maker's contact details and two
// links, one to the web site and one to a new mail.

#include <QWidget>

class QLabel;

extern const QString MakerWebAddress;
extern const QString MakerTelephone;
extern const QString MakerMailAddress;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *owner = nullptr);

    void Label4Click();
    void Label5Click();

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
};

extern TForm2 *Form2;
