#pragma once
// The captions of the eight relay channels, shared by the main window and the
// relay-box window.

#include <QString>

// "第一路" … "第八路" for channel 0 … 7.
inline QString ChannelName(int channel)
{
    static const char *const names[] = {"第一路", "第二路", "第三路", "第四路",
                                        "第五路", "第六路", "第七路", "第八路"};
    return QString::fromUtf8(names[channel]);
}
