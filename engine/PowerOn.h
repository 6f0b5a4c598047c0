#pragma once
// What the relays do when Tolvane starts, as relay firmware offers it: all off, as
// they were kept at the last save (the set-up file's), or a fixed byte.

#include <QString>
#include <optional>

struct PowerOn {
    enum Kind { Off, Restore, Fixed };
    Kind kind = Restore;
    quint8 byte = 0; // Fixed: the output byte, D7 the manual panel's channel one

    // "off", "restore", or a byte as "0x81" or "129"; nothing for any other text.
    static std::optional<PowerOn> Parse(const QString &text);
    QString Text() const; // as Parse takes it, a byte as "0x81"
    bool operator==(const PowerOn &other) const = default;
};
