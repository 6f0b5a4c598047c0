#include "ui/Unit2.h"

#include "platform/Services.h"
#include "ui/Widgets.h"

#include <QLabel>
#include <QMouseEvent>

TForm2 *Form2 = nullptr;

// Fictitious: a reserved domain, and a Beijing number whose local part starts with 0,
// which is never given out. Short enough for Label4's fixed width.
const QString MakerWebAddress = QStringLiteral("http://tolvane.example");
const QString MakerTelephone = QStringLiteral("010-01234567");
const QString MakerMailAddress = QStringLiteral("support@tolvane.example");

namespace {

// A label that acts on a click, as the two link lines do.
class LinkLabel : public QLabel {
public:
    LinkLabel(QWidget *parent, std::function<void()> onClick)
        : QLabel(parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            RunGuarded(m_onClick);
    }

private:
    std::function<void()> m_onClick;
};

QFont SongTi()
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(14);
    return font;
}

} // namespace

TForm2::TForm2(QWidget *owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("关于"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // Closing it only hides it, and it never keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(SansSerif(11));
    move(401, 240);
    resize(361, 92); // the client area; with the frame 369 x 119

    Label1 = MakeLabel(this, QStringLiteral("Label1"), {8, 8, 168, 14},
                       QStringLiteral("Tolvane VER:1.1"));
    Label1->setFont(SongTi());
    Label1->adjustSize();
    Label2 = MakeLabel(this, QStringLiteral("Label2"), {8, 32, 265, 16},
                       QStringLiteral("控制盒硬件相关资料及购买信息详见网站"));
    Label2->setFont(SongTi());
    Label4 = Place(new LinkLabel(this, [this] { Label4Click(); }), QStringLiteral("Label4"),
                   {8, 56, 329, 16});
    Label4->setText(QStringLiteral("网站:") + MakerWebAddress + QStringLiteral("  电话：")
                    + MakerTelephone);
    Label5 = Place(new LinkLabel(this, [this] { Label5Click(); }), QStringLiteral("Label5"),
                   {8, 72, 132, 16});
    Label5->setText(QStringLiteral("邮箱:") + MakerMailAddress + QLatin1Char(' '));
    for (QLabel *link : {Label4, Label5})
        link->setFont(SansSerif(13));
    Label5->adjustSize();
}

void TForm2::Label4Click()
{
    Platform().links->Open(QUrl(MakerWebAddress));
}

void TForm2::Label5Click()
{
    Platform().links->Open(QUrl(QStringLiteral("mailto:") + MakerMailAddress));
}
