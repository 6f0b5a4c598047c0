#pragma once
// The rule every relay board's record is held to when the board is opened again:
// the relays go straight to the byte they must hold.

#include <QList>
#include <QString>

// Whether relays went straight from 'before' to 'wanted', given 'states', the relays
// after each line of a board's record: each relay switches at most once, and then
// to the state it must end in, so none shows a state it must not have on the way
// (a relay that must be on is never off once on), and the last state is 'wanted'.
// Empty when so, else the first state that breaks it.
inline QString DetourFault(int before, const QList<int> &states, int wanted)
{
    int state = before;
    for (qsizetype i = 0; i < states.size(); ++i) {
        if (const int astray = (states[i] ^ state) & ~(wanted ^ state); astray != 0)
            return QString::asprintf("state %lld: relays 0x%02x after 0x%02x, on the way to 0x%02x (bits 0x%02x astray)",
                                     qlonglong(i + 1), states[i], state, wanted, astray);
        state = states[i];
    }
    if (state != wanted)
        return QString::asprintf("relays 0x%02x at the end, wanted 0x%02x", state, wanted);
    return {};
}
