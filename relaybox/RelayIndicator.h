#pragma once
// One relay of the box, as a lamp that reads from across a room: bright amber with
// "ON" while its data line is high, dark grey with "OFF" while it is low, under it
// the data line and connector pin, and the main program's caption for that channel.
// It only shows; clicking it does nothing.

#include <QWidget>

class RelayIndicator : public QWidget {
    Q_OBJECT
public:
    // bit 0 … 7: data line D0 … D7.
    explicit RelayIndicator(int bit, QWidget *parent = nullptr);

    int Bit() const { return m_bit; }
    bool IsLit() const { return m_lit; }
    void SetLit(bool lit);
    // "D0 · pin 2".
    QString Title() const;
    // "第八路" for D0 … "第一路" for D7.
    QString Caption() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void PaintLamp(QPainter &painter, QPointF centre) const;

    int m_bit;
    bool m_lit = false;
};
