#pragma once
// The relay box window: the port chooser, the eight relays D7 … D0 from left to
// right as the byte reads, the data byte, the strobe pulses and the time of the last
// change. Everything shown comes from the model; the window repaints on its changed().

#include <QWidget>

#include <array>

class QComboBox;
class QFrame;
class QLabel;
class RelayBoxModel;
class RelayIndicator;

class RelayBoxWindow : public QWidget {
    Q_OBJECT
public:
    explicit RelayBoxWindow(RelayBoxModel *model, QWidget *parent = nullptr);

    RelayIndicator *Relay(int bit) const { return m_relays[bit]; }

private:
    QFrame *MakeRelayPanel();
    QWidget *MakeReadout(const QString &name, const QString &caption, const QString &widest, QLabel **value);
    QLabel *MakePathLabel();
    void ChoosePort(int index);
    void Refresh();
    void ShowStatus();

    RelayBoxModel *m_model;
    QComboBox *m_portBox = nullptr;
    QLabel *m_status = nullptr;
    QFrame *m_relayPanel = nullptr;
    std::array<RelayIndicator *, 8> m_relays{};
    QLabel *m_data = nullptr;
    QLabel *m_strobePulses = nullptr;
    QLabel *m_lastChange = nullptr;
};
