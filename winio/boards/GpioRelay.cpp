#include "GpioRelay.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tolvane::boards {

namespace {

// The value of each of 'lines' lines for the relays: line n drives relay n + 1.
std::vector<int> lineValues(Relays relays, std::size_t lines)
{
    std::vector<int> values;
    for (std::size_t line = 0; line < lines; ++line)
        values.push_back((relays >> line) & 1);
    return values;
}

std::optional<unsigned> offsetOf(const std::string &line)
{
    unsigned offset = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), offset);
    if (error != std::errc() || end != line.data() + line.size())
        return std::nullopt;
    return offset;
}

std::string lineName(const GpioLineInfo &line)
{
    return line.name.empty() ? "line " + std::to_string(line.offset)
                             : line.name + " (line " + std::to_string(line.offset) + ")";
}

std::string lostError(int error)
{
    return std::string("does not answer: ") + std::strerror(error) + " (chip removed?)";
}

} // namespace

bool namesChip(const GpioChipInfo &chip, const std::string &wanted)
{
    return wanted.starts_with('/') ? samePath(chip.path, wanted) : chip.label == wanted || chip.name == wanted;
}

const GpioChipInfo *findChip(const std::vector<GpioChipInfo> &chips, const std::string &wanted, std::string &why)
{
    std::vector<const GpioChipInfo *> named;
    for (const GpioChipInfo &chip : chips) {
        if (namesChip(chip, wanted))
            named.push_back(&chip);
    }
    if (named.size() == 1)
        return named.front();
    if (named.empty()) {
        why = "no such GPIO chip (tolvane-ports lists the chips)";
    } else {
        why = std::to_string(named.size()) + " chips are labelled " + wanted + ":";
        for (const GpioChipInfo *chip : named)
            why += " " + chip->path + ",";
        why.back() = ';';
        why += " name one by its device";
    }
    return nullptr;
}

std::optional<std::vector<unsigned>> resolveLines(const GpioChipInfo &chip, const std::vector<std::string> &lines,
                                                  std::string &why)
{
    std::vector<unsigned> offsets;
    for (const std::string &line : lines) {
        std::optional<unsigned> offset = offsetOf(line);
        if (!offset) {
            const auto named = [&](const GpioLineInfo &info) { return info.name == line; };
            const auto count = std::ranges::count_if(chip.lines, named);
            if (count != 1) {
                why = count == 0 ? "no line is named " + line + " on " + chip.name
                                 : std::to_string(count) + " lines are named " + line + " on " + chip.name
                                       + ": give its offset instead";
                return std::nullopt;
            }
            offset = std::ranges::find_if(chip.lines, named)->offset;
        }
        if (*offset >= chip.lines.size()) {
            why = chip.name + " has no line " + line + ": its lines are 0 to " + std::to_string(chip.lines.size() - 1);
            return std::nullopt;
        }
        if (std::ranges::find(offsets, *offset) != offsets.end()) {
            why = "line " + line + " is named twice";
            return std::nullopt;
        }
        offsets.push_back(*offset);
    }
    return offsets;
}

std::string GpioRelay::name() const
{
    return "GPIO lines of " + m_choice.chip;
}

bool GpioRelay::open(std::optional<Relays> hold, std::string &why)
{
    close();
    const auto chips = m_chips.chips();
    const GpioChipInfo *chip = findChip(chips, m_choice.chip, why);
    if (!chip)
        return false;
    if (chip->error) {
        why = "cannot open " + chip->path + ": " + std::strerror(chip->error);
        if (chip->error == EACCES || chip->error == EPERM)
            why += "; a GPIO chip is root's only unless a udev rule gives a group access (see the README)";
        return false;
    }
    const auto offsets = resolveLines(*chip, m_choice.lines, why);
    if (!offsets)
        return false;
    for (const unsigned offset : *offsets) {
        const GpioLineInfo &line = chip->lines[offset];
        if (line.used) {
            why = lineName(line) + " is busy, held by "
                + (line.consumer.empty() ? std::string("the kernel") : "\"" + line.consumer + "\"");
            return false;
        }
    }
    // The lines become outputs at the values asked for: the relays to hold, or every
    // relay off until the program writes (with active-low the lines go high).
    m_request = m_chips.request(chip->path, *offsets, m_choice.activeLow, lineValues(hold.value_or(0), offsets->size()));
    if (!m_request) {
        why = "cannot request lines of " + chip->path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool GpioRelay::set(Relays relays, std::string &why)
{
    if (m_request->set(lineValues(relays, std::size_t(channels()))))
        return true;
    why = lostError(errno);
    return false;
}

std::optional<Relays> GpioRelay::get(std::string &why)
{
    std::vector<int> values;
    if (!m_request->get(values)) {
        why = lostError(errno);
        return std::nullopt;
    }
    Relays relays = 0;
    for (std::size_t line = 0; line < values.size(); ++line)
        relays |= Relays((values[line] ? 1u : 0u) << line);
    return relays;
}

void GpioRelay::finish()
{
    if (m_request && m_choice.offAtExit)
        m_request->set(std::vector<int>(channels(), 0));
}

} // namespace tolvane::boards
