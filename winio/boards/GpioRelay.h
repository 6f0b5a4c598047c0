#pragma once
// Relays on GPIO lines, such as a relay HAT on a single-board computer: up to eight
// output lines of one chip, requested once and held while the board is open.

#include "BoardChoice.h"
#include "GpioChips.h"
#include "RelayBoard.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::boards {

// The offsets the choice's lines name on the chip: a number is an offset, anything
// else a line name, which must name exactly one line. Nothing, with 'why', when a
// line is not there or named twice.
std::optional<std::vector<unsigned>> resolveLines(const GpioChipInfo &chip, const std::vector<std::string> &lines,
                                                  std::string &why);

// Whether 'wanted' (a label, a name such as gpiochip0, or a device) names the chip.
bool namesChip(const GpioChipInfo &chip, const std::string &wanted);

// The one chip 'wanted' names; null, with 'why', when none does or several share
// the label (two USB GPIO chips of one kind), since either could be driven.
const GpioChipInfo *findChip(const std::vector<GpioChipInfo> &chips, const std::string &wanted, std::string &why);

class GpioRelay final : public RelayBoard {
public:
    GpioRelay(const BoardChoice &choice, GpioChips &chips) : m_choice(choice), m_chips(chips) {}

    std::string name() const override;
    bool open(std::optional<Relays> hold, std::string &why) override;
    int channels() const override { return int(m_choice.lines.size()); }
    bool set(Relays relays, std::string &why) override;
    std::optional<Relays> get(std::string &why) override;
    void finish() override;
    void close() override { m_request.reset(); }

private:
    BoardChoice m_choice;
    GpioChips &m_chips;
    std::unique_ptr<GpioRequest> m_request;
};

} // namespace tolvane::boards
