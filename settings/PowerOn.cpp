/*
 * Turns the --power-on option into a start choice, and a byte into relay states. PowerOnFrom only
 * parses and checks the choice; SwitchOnAtStart ticks the manual boxes through BoxesOf and then
 * writes the byte itself, because boxes set quietly run no handlers.
 */
#include "settings/PowerOn.h"

#include "channels/Channels.h"
#include "engine/RelayBox.h"
#include "platform/Services.h"

namespace {

const CommandLineOption Options[] = {
    {"--power-on", "off|restore|BYTE", false,
     "the relays at start: all off, as kept in the set-up file (the default with one), or BYTE (0x81)", nullptr},
};

} // namespace

const std::span<const CommandLineOption> PowerOnOptions{Options};

bool PowerOnFrom(const CommandLine &commandLine, bool keptSetUp, std::optional<PowerOn> *powerOn, QString *error)
{
    powerOn->reset();
    if (!commandLine.IsSet(QStringLiteral("--power-on")))
        return true;
    const QString text = commandLine.Value(QStringLiteral("--power-on"));
    *powerOn = PowerOn::Parse(text);
    if (!*powerOn) {
        *error = QStringLiteral("--power-on wants off, restore or a byte such as 0x81, not '%1'").arg(text);
        return false;
    }
    // The choice stays set to Restore after this refusal, while an unknown value leaves it empty,
    // so callers must go by the returned bool.
    if ((*powerOn)->kind == PowerOn::Restore && !keptSetUp) {
        *error = QStringLiteral("--power-on restore needs a kept set-up: give --settings FILE or --remember");
        return false;
    }
    return true;
}

std::array<bool, 8> BoxesOf(quint8 byte)
{
    std::array<bool, Channels> boxes{};
    for (int channel = 0; channel < Channels; ++channel)
        boxes[channel] = (byte >> ManualChannelBit(channel)) & 1;
    return boxes;
}

void SetManualBoxesQuietly(RelayBox &box, const std::array<bool, 8> &boxes)
{
    box.SetQuietly([&](BoxModel &model) { model.manual = boxes; });
}

void SwitchOnAtStart(RelayBox &box, quint8 byte)
{
    SetManualBoxesQuietly(box, BoxesOf(byte));
    // Zero needs no write: the outputs are still off from the box's own start-up.
    if (byte != 0)
        RunGuarded([&box, byte] { box.WriteOutputs(byte); });
}
