#pragma once
// The power-on choice at start: the command line's option, and switching the box's
// manual boxes to a fixed byte. It decides where the manual boxes drive the outputs
// (the manual mode, and the time-period mode while the schedule is not armed);
// elsewhere the mode decides, as it always did.

#include "engine/PowerOn.h"
#include "platform/CommandLine.h"

#include <array>
#include <optional>

class RelayBox;

// The option --power-on off|restore|BYTE.
extern const std::span<const CommandLineOption> PowerOnOptions;

// The power-on the command line asks for; none when not given. False, with the
// reason, when it is refused: a value it does not know, or "restore" without a kept
// set-up to restore from (keptSetUp).
bool PowerOnFrom(const CommandLine &commandLine, bool keptSetUp, std::optional<PowerOn> *powerOn, QString *error);

// The manual boxes as the byte's channels, each on its manual bit.
std::array<bool, 8> BoxesOf(quint8 byte);

// Sets the manual boxes without running their handlers.
void SetManualBoxesQuietly(RelayBox &box, const std::array<bool, 8> &boxes);

// Ticks the manual boxes as the byte has them, without their handlers, and writes the
// byte, once the box has made its own start-up (where the outputs are all off).
void SwitchOnAtStart(RelayBox &box, quint8 byte);
