#include "RelayBoxWindow.h"

#include "PortContract.h"
#include "RelayBoxModel.h"
#include "RelayIndicator.h"
#include "StateFile.h"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int RelayCount = 8;
constexpr int PathWidth = 920; // pixels
const QString Dash = QStringLiteral("—");

QFont PixelFont(const QFont &base, int pixels, bool bold = false)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// "0xA5 · 1010 0101".
QString DataText(uint8_t data)
{
    const QString bits = QString::number(data, 2).rightJustified(8, QLatin1Char('0'));
    const QString hex = QString::number(data, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    return QStringLiteral("0x%1 · %2 %3").arg(hex, bits.left(4), bits.mid(4));
}

// Local time with milliseconds.
QString ChangeTimeText(int64_t micros)
{
    if (micros == 0)
        return QObject::tr("never");
    return QDateTime::fromMSecsSinceEpoch(micros / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

RelayBoxWindow::RelayBoxWindow(RelayBoxModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    m_portBox = new QComboBox;
    m_portBox->setObjectName(QStringLiteral("portBox"));
    m_portBox->setFont(PixelFont(font(), 16, true));
    for (const uint16_t base : tolvane::winio::kPortBases)
        m_portBox->addItem(PortName(base), base);
    m_portBox->setCurrentIndex(m_portBox->findData(m_model->Base()));

    auto *portLabel = new QLabel(tr("Printer port"));
    portLabel->setFont(PixelFont(font(), 15));
    portLabel->setBuddy(m_portBox);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setFont(PixelFont(font(), 15, true));
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *header = new QHBoxLayout;
    header->addWidget(portLabel);
    header->addWidget(m_portBox);
    header->addSpacing(16);
    header->addWidget(m_status, 1);

    auto *readouts = new QHBoxLayout;
    readouts->addWidget(MakeReadout(QStringLiteral("data"), tr("Data lines"), DataText(0xFF), &m_data));
    readouts->addWidget(MakeReadout(QStringLiteral("strobePulses"), tr("Strobe pulses"),
                                    QStringLiteral("0000000"), &m_strobePulses));
    readouts->addWidget(MakeReadout(QStringLiteral("lastChange"), tr("Last change"), {}, &m_lastChange), 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addWidget(MakeRelayPanel());
    layout->addLayout(readouts);
    layout->addWidget(MakePathLabel());

    connect(m_portBox, &QComboBox::currentIndexChanged, this, &RelayBoxWindow::ChoosePort);
    connect(m_model, &RelayBoxModel::changed, this, &RelayBoxWindow::Refresh);
    Refresh();
    setFixedSize(sizeHint());
}

// The relays on a dark panel, D7 on the left, so the lamps read as the byte is written.
QFrame *RelayBoxWindow::MakeRelayPanel()
{
    m_relayPanel = new QFrame;
    m_relayPanel->setObjectName(QStringLiteral("relayPanel"));
    m_relayPanel->setStyleSheet(QStringLiteral("#relayPanel { background: #1b1f24; border-radius: 12px; }"));
    auto *row = new QHBoxLayout(m_relayPanel);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    for (int bit = RelayCount - 1; bit >= 0; --bit) {
        m_relays[bit] = new RelayIndicator(bit);
        row->addWidget(m_relays[bit]);
    }
    return m_relayPanel;
}

// A caption over a large value at least as wide as widest, so values do not shift
// their neighbours as they change.
QWidget *RelayBoxWindow::MakeReadout(const QString &name, const QString &caption, const QString &widest,
                                     QLabel **value)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(4, 0, 24, 0);
    column->setSpacing(2);
    auto *label = new QLabel(caption);
    label->setFont(PixelFont(font(), 14));
    label->setForegroundRole(QPalette::PlaceholderText);
    *value = new QLabel;
    (*value)->setObjectName(name);
    (*value)->setFont(PixelFont(font(), 24, true));
    (*value)->setMinimumWidth((*value)->fontMetrics().horizontalAdvance(widest));
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
    column->addWidget(*value);
    return box;
}

// The state file's path, small, shortened in the middle when long.
QLabel *RelayBoxWindow::MakePathLabel()
{
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("path"));
    label->setFont(PixelFont(font(), 13));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const QString text = tr("State file: %1").arg(m_model->Path());
    label->setToolTip(text);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, PathWidth));
    return label;
}

void RelayBoxWindow::ChoosePort(int index)
{
    m_model->SetBase(m_portBox->itemData(index).value<uint16_t>());
}

void RelayBoxWindow::Refresh()
{
    const bool live = m_model->Status() == RelayBoxModel::State::Live;
    setWindowTitle(tr("Tolvane 继电器盒 — %1").arg(PortName(m_model->Base())));
    m_relayPanel->setEnabled(live);
    for (RelayIndicator *relay : m_relays)
        relay->SetLit(live && m_model->RelayOn(relay->Bit()));
    m_data->setText(live ? DataText(m_model->Data()) : Dash);
    m_strobePulses->setText(live ? QString::number(m_model->StrobePulses()) : Dash);
    m_lastChange->setText(live ? ChangeTimeText(m_model->LastChangeMicros()) : Dash);
    ShowStatus();
}

void RelayBoxWindow::ShowStatus()
{
    QString text = tr("live");
    QColor colour(0x1b, 0x7f, 0x3b);
    switch (m_model->Status()) {
    case RelayBoxModel::State::Waiting:
        text = tr("waiting for the virtual port…");
        colour = QColor(0xb2, 0x6a, 0x00);
        break;
    case RelayBoxModel::State::Unusable:
        text = tr("state file unusable: %1").arg(m_model->Problem());
        colour = QColor(0xc6, 0x28, 0x28);
        break;
    case RelayBoxModel::State::Live:
        break;
    }
    m_status->setText(text);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_status->setPalette(palette);
}
